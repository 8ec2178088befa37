#include "loop_signal.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace stormlark {
namespace {

namespace asio = boost::asio;

// A waiter that notes each wake-up in `trace` and ends after `wakes` of them.
void spawn_waiter(RunLoop& loop, LoopSignal& signal, int wakes, std::string& trace, std::exception_ptr& failure,
                  asio::cancellation_slot slot = {}) {
  asio::co_spawn(
      loop.get_executor(),
      [&signal, wakes, &trace]() -> LoopAwaitable<void> {
        for (int i = 0; i < wakes; ++i) {
          co_await signal.wait();
          trace += 'w';
        }
      },
      asio::bind_cancellation_slot(slot, [&failure](std::exception_ptr e) { failure = e; }));
}

// A notify that comes before anyone waits is kept for the next wait; each
// wait consumes one, so two notifies in a row wake one wait only.
TEST(LoopSignal, KeepsANotifyUntilTheNextWaitAndConsumesIt) {
  RunLoop loop;
  LoopSignal signal(loop.get_executor());
  std::string trace;
  std::exception_ptr failure;
  signal.notify();
  signal.notify();
  spawn_waiter(loop, signal, 2, trace, failure);
  asio::post(loop.get_executor(), [&] {
    trace += 'n';
    signal.notify();
  });
  loop.run();
  EXPECT_FALSE(failure);
  EXPECT_EQ(trace, "wnw");
}

TEST(LoopSignal, WakesAWaiterThatIsAlreadyAsleep) {
  RunLoop loop;
  LoopSignal signal(loop.get_executor());
  std::string trace;
  std::exception_ptr failure;
  spawn_waiter(loop, signal, 1, trace, failure);
  // Queued behind the waiter's start, so it comes while the waiter sleeps.
  asio::post(loop.get_executor(), [&] {
    asio::post(loop.get_executor(), [&] {
      trace += 'n';
      signal.notify();
    });
  });
  loop.run();
  EXPECT_FALSE(failure);
  EXPECT_EQ(trace, "nw");
}

// A cancelled wait must end, or a cancelled task would sleep for good and
// hold the loop: run() returning at all shows it did.
TEST(LoopSignal, ACancelledWaitEndsWithTheCancellationError) {
  RunLoop loop;
  LoopSignal signal(loop.get_executor());
  std::string trace;
  std::exception_ptr failure;
  asio::cancellation_signal cancel;
  spawn_waiter(loop, signal, 1, trace, failure, cancel.slot());
  asio::post(loop.get_executor(), [&] { asio::post(loop.get_executor(), [&] { cancel.emit(asio::cancellation_type::terminal); }); });
  loop.run();
  EXPECT_EQ(trace, "");
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code(), asio::error::operation_aborted);
  }
}

}  // namespace
}  // namespace stormlark
