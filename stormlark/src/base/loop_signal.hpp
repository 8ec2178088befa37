#pragma once
// Wakes a coroutine on the run loop that sleeps until something it waits
// for has happened: a transfer done, a session ended, new work queued.
//
// Built on a loop timer that never expires and is cancelled to wake the
// waiter. The news is latched, so a notify that comes while nobody waits
// is not lost: the next wait returns at once.

#include "run_loop.hpp"

namespace stormlark {

class LoopSignal {
 public:
  explicit LoopSignal(RunLoop::executor_type executor);
  LoopSignal(const LoopSignal&) = delete;
  LoopSignal& operator=(const LoopSignal&) = delete;

  // Wakes the waiter, or the next one to wait. Cheap when nobody waits.
  void notify();

  // Returns once notify() has been called since the last wait returned (at
  // once if it already has), and consumes that news. One waiter at a time.
  // A waiter whose operation is cancelled (Asio per-operation cancellation)
  // leaves with the cancellation error instead.
  LoopAwaitable<void> wait();

 private:
  LoopTimer timer_;
  bool notified_ = false;
};

}  // namespace stormlark
