#include "run_loop.hpp"

namespace stormlark {

// One thread only: the io_context can skip waking other threads.
RunLoop::RunLoop() : io_(1), owner_(std::this_thread::get_id()) {}

void RunLoop::run() {
  for (;;) {
    while (!ready_.empty()) {
      std::unique_ptr<Task> task = std::move(ready_.front());
      ready_.pop_front();
      task->invoke();
    }
    // Nothing is ready: wait for one I/O completion or timer. The io_context
    // counts pending operations, so it returns 0 only when none is left.
    io_.restart();
    if (io_.run_one() == 0 && ready_.empty()) return;
  }
}

}  // namespace stormlark
