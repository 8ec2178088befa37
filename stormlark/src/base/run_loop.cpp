#include "run_loop.hpp"

namespace stormlark {

// One thread only: the io_context can skip waking other threads.
RunLoop::RunLoop() : io_(1), owner_(std::this_thread::get_id()) {}

void RunLoop::run() {
  for (;;) {
    if (!ready_.empty() && !drain_posted_) {
      drain_posted_ = true;
      boost::asio::post(io_, [this] { drain(); });
    }
    // Runs the queue if anything is ready; otherwise waits for one I/O
    // completion or timer. The io_context counts pending operations, so it
    // returns 0 only when none is left.
    io_.restart();
    if (io_.run_one() == 0 && ready_.empty()) return;
  }
}

// Runs until the queue is empty, including work that the tasks queue.
void RunLoop::drain() {
  drain_posted_ = false;
  while (!ready_.empty()) {
    TaskPtr task = std::move(ready_.front());
    ready_.pop_front();
    task->invoke();
  }
}

}  // namespace stormlark
