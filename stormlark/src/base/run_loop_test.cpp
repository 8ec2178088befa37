#include "run_loop.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace stormlark {
namespace {

namespace asio = boost::asio;

TEST(RunLoop, RunsQueuedWorkInOrderIncludingWorkItQueues) {
  RunLoop loop;
  std::string trace;
  auto ex = loop.get_executor();
  asio::post(ex, [&] {
    trace += 'a';
    asio::post(ex, [&] { trace += 'c'; });
    // dispatch never runs inline on this loop: it queues like post.
    asio::dispatch(ex, [&] { trace += 'd'; });
    trace += 'b';
  });
  asio::post(ex, [&] { trace += 'x'; });
  loop.run();
  EXPECT_EQ(trace, "abxcd");
}

// Queued work and I/O alternate: a coroutine that waits on timers between
// steps finishes, and run() returns once nothing is queued or pending.
TEST(RunLoop, CoroutinesWaitOnTimersAndRunReturnsWhenAllIsDone) {
  RunLoop loop;
  std::vector<int> steps;
  std::exception_ptr failure;
  asio::co_spawn(
      loop.get_executor(),
      [&]() -> asio::awaitable<void> {
        for (int step = 0; step < 3; ++step) {
          steps.push_back(step);
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
          co_await timer.async_wait(asio::use_awaitable);
        }
      },
      [&](std::exception_ptr e) { failure = e; });
  loop.run();
  EXPECT_FALSE(failure);
  EXPECT_EQ(steps, (std::vector<int>{0, 1, 2}));
}

TEST(RunLoop, WorkFromAnotherThreadRunsOnTheLoopThread) {
  RunLoop loop;
  auto ex = loop.get_executor();
  std::thread::id ran_on;
  // Keeps the loop waiting until the other thread's work has come in.
  asio::steady_timer hold(ex, std::chrono::seconds(30));
  hold.async_wait([](boost::system::error_code) {});
  std::thread other([&] {
    asio::post(ex, [&] {
      ran_on = std::this_thread::get_id();
      hold.cancel();
    });
  });
  loop.run();
  other.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// An exception from a handler leaves run(); the work queued behind it is
// kept and runs when run() is called again.
TEST(RunLoop, AnExceptionLeavesRunAndTheRestRunsOnTheNextCall) {
  RunLoop loop;
  auto ex = loop.get_executor();
  std::string trace;
  asio::post(ex, [&] { trace += 'a'; });
  asio::post(ex, [] { throw std::runtime_error("boom"); });
  asio::post(ex, [&] { trace += 'b'; });
  EXPECT_THROW(loop.run(), std::runtime_error);
  EXPECT_EQ(trace, "a");
  loop.run();
  EXPECT_EQ(trace, "ab");
}

// A loop destroyed while coroutines still wait on it (on a timer, behind
// another that waits) frees them without running any further step of
// theirs; under the sanitizers, with nothing touched after it is gone.
TEST(RunLoop, DestroyedWithCoroutinesStillWaitingFreesThemWithoutRunningThem) {
  struct Witness {
    int& freed;
    ~Witness() { ++freed; }
  };
  int freed = 0;
  bool went_on = false;
  {
    RunLoop loop;
    const auto ex = loop.get_executor();
    const auto wait_long = [&]() -> LoopAwaitable<void> {
      Witness witness{freed};
      LoopTimer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
      co_await timer.async_wait(use_loop_awaitable);
      went_on = true;
    };
    const auto wait_behind = [&]() -> LoopAwaitable<void> {
      Witness witness{freed};
      co_await wait_long();
      went_on = true;
    };
    asio::co_spawn(ex, wait_long(), asio::detached);
    asio::co_spawn(ex, wait_behind(), asio::detached);
    // Leaves run() once both wait: the loop goes with them still waiting.
    asio::post(ex, [ex] { asio::post(ex, [] { throw std::runtime_error("leave"); }); });
    EXPECT_THROW(loop.run(), std::runtime_error);
  }
  EXPECT_EQ(freed, 3);
  EXPECT_FALSE(went_on);
}

}  // namespace
}  // namespace stormlark
