#pragma once
// The notifier's event loop: one thread, one io_context for waiting on
// sockets and timers, and a plain queue for everything that is merely ready.
//
// Asio hands every completion to the executor it belongs to. On an
// io_context that means a trip through its scheduler, which polls the
// reactor (one epoll_wait system call) between any two handlers; and on a
// thread pool it means waking another thread. The feed's WebSocket layer
// completes most reads from bytes it already holds, so either way would cost
// system calls for every frame. Work given to a RunLoop executor is queued in
// user space and run in order, until the queue is empty, by one io_context
// handler; only then does the io_context go back to waiting for I/O.
//
// Running the queue inside an io_context handler matters for memory: Asio
// keeps a small per-thread cache of handler and coroutine-frame memory that
// it uses only on a thread that is running an io_context; outside one, every
// queued handler and every coroutine call would go to malloc.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace stormlark {

class RunLoop {
 public:
  class executor_type;

  RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  executor_type get_executor() noexcept;

  // Runs queued work and waits for I/O until neither is left. Must be called
  // on the thread that created the loop. Exceptions from handlers pass
  // through.
  void run();

 private:
  // A queued handler: move-only, called once. Its memory comes from Asio's
  // per-thread cache, so it returns there when the task is released.
  struct Task {
    virtual ~Task() = default;
    virtual void invoke() = 0;
    virtual void release() noexcept = 0;
  };
  struct ReleaseTask {
    void operator()(Task* task) const noexcept { task->release(); }
  };
  using TaskPtr = std::unique_ptr<Task, ReleaseTask>;

  template <class F>
  struct TaskFor final : Task {
    using Allocator = boost::asio::recycling_allocator<TaskFor>;
    explicit TaskFor(F&& f) : function(std::move(f)) {}
    void invoke() override { std::move(function)(); }
    void release() noexcept override {
      Allocator allocator;
      this->~TaskFor();
      allocator.deallocate(this, 1);
    }
    F function;
  };

  template <class F>
  static TaskPtr make_task(F&& f) {
    using Function = std::decay_t<F>;
    typename TaskFor<Function>::Allocator allocator;
    TaskFor<Function>* memory = allocator.allocate(1);
    try {
      return TaskPtr(new (memory) TaskFor<Function>(Function(std::forward<F>(f))));
    } catch (...) {
      allocator.deallocate(memory, 1);
      throw;
    }
  }

  void drain();

  template <class F>
  void enqueue(F&& f) {
    TaskPtr task = make_task(std::forward<F>(f));
    if (std::this_thread::get_id() == owner_) {
      ready_.push_back(std::move(task));
      return;
    }
    // From another thread: through the io_context, which is thread-safe and
    // wakes the loop if it is waiting.
    boost::asio::post(io_, [this, task = std::move(task)]() mutable { ready_.push_back(std::move(task)); });
  }

  // Empties the queue while the io_context shuts down (run_loop.cpp).
  class QueueShutdown;

  // Declared before the io_context so that it outlives it: shutting the
  // io_context down lets go of the coroutines waiting on it, and Asio
  // queues each one's frames here to be destroyed.
  std::deque<TaskPtr> ready_;
  bool drain_posted_ = false;
  std::thread::id owner_;
  boost::asio::io_context io_;
};

// A standard executor that queues on its RunLoop. Execution never blocks the
// caller: work always waits its turn in the queue.
class RunLoop::executor_type {
 public:
  explicit executor_type(RunLoop& loop) noexcept : loop_(&loop) {}

  // Sockets and timers made with this executor take their services from the
  // loop's io_context.
  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return loop_->io_; }
  static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
    return {};
  }
  executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <class F>
  void execute(F&& f) const {
    loop_->enqueue(std::forward<F>(f));
  }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.loop_ == b.loop_; }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.loop_ != b.loop_; }

 private:
  RunLoop* loop_;
};

inline RunLoop::executor_type RunLoop::get_executor() noexcept { return executor_type(*this); }

// Coroutines, sockets and their completions name the loop's executor type
// itself rather than Asio's type-erased any_io_executor, which would copy and
// wrap every handler once more on its way to the queue.
template <class T>
using LoopAwaitable = boost::asio::awaitable<T, RunLoop::executor_type>;
inline constexpr boost::asio::use_awaitable_t<RunLoop::executor_type> use_loop_awaitable;

// A timer on the loop's own executor, for the same reason.
using LoopTimer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                    boost::asio::wait_traits<std::chrono::steady_clock>,
                                                    RunLoop::executor_type>;
// A watch on a socket that another library (curl, libmosquitto) owns.
using LoopDescriptor = boost::asio::posix::basic_stream_descriptor<RunLoop::executor_type>;

}  // namespace stormlark
