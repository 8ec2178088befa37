#include "run_loop.hpp"

namespace stormlark {

// A loop destroyed with coroutines still waiting (a notifier torn down
// mid-work) must free them without running them, and while the sockets'
// and timers' services their frames hold are still there. The io_context
// shuts its services down newest first: the reactor and the timers let go
// of the operations they hold, whose coroutines Asio then queues here for
// destruction; this service, made before them, comes next and destroys
// what is queued, including what that destruction queues in turn. Work
// posted from another thread and still inside the io_context then would
// reach the queue only after this; nothing posts across threads today
// (the MQTT connect thread signals through a descriptor of its own).
class RunLoop::QueueShutdown : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  QueueShutdown(boost::asio::execution_context& context, RunLoop& loop) : service(context), loop_(loop) {}

 private:
  void shutdown() override {
    while (!loop_.ready_.empty()) {
      TaskPtr task = std::move(loop_.ready_.front());
      loop_.ready_.pop_front();
    }
  }

  RunLoop& loop_;
};

// One thread only: the io_context can skip waking other threads.
RunLoop::RunLoop() : owner_(std::this_thread::get_id()), io_(1) {
  boost::asio::make_service<QueueShutdown>(io_, *this);
}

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
