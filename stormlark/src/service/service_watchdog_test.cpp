/*
 * Checks the step deadline with made-up times, and the messages to systemd over a real Unix
 * datagram socket. ScopedEnv points NOTIFY_SOCKET at a FakeSystemd, where the messages queue until
 * received() takes them out. In the ping test the pinger and a scripted driver are coroutines on
 * one loop run by one thread, so they share a StepWatch without a lock.
 */
#include "service_watchdog.hpp"

#include "tests/support/scoped_env.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace stormlark {
namespace {

using namespace std::chrono_literals;
using common::testing::ScopedEnv;
using Clock = StepWatch::Clock;

TEST(StepWatch, OnlyAStepPastItsBoundAndGraceIsStuck) {
  const Clock::time_point t0{};
  struct Case {
    const char* name;
    bool waiting_for_feed;
    std::chrono::milliseconds bound;
    std::chrono::milliseconds elapsed;
    bool stuck;
  };
  // With the default grace of 5 s, a bound of 60'000 ms puts the deadline at t0 + 65'000 ms.
  // stuck() asks for strictly later, so 65'001 ms is the first whole millisecond that counts.
  const Case cases[] = {
      {"quiet feed for an hour", true, 0ms, 3'600'000ms, false},
      {"lookup within its bound", false, 60'000ms, 59'000ms, false},
      {"lookup past its bound, within the grace", false, 60'000ms, 64'000ms, false},
      {"lookup past bound and grace", false, 60'000ms, 65'001ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepWatch watch;
    watch.begin(t0, c.bound);
    // begin() has already set a deadline 5'000 ms after t0 for the quiet feed, so that case passes
    // only if this call clears it.
    if (c.waiting_for_feed) watch.wait_for_feed();
    EXPECT_EQ(watch.stuck(t0 + c.elapsed), c.stuck);
  }
}

// A Unix datagram socket standing in for systemd's notification socket.
class FakeSystemd {
 public:
  FakeSystemd() {
    path_ = std::filesystem::temp_directory_path() / ("notify-test-" + std::to_string(::getpid()));
    // bind() fails on a path that exists, so a socket file left by an earlier run with the same
    // process id must go first.
    std::filesystem::remove(path_);
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.native().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~FakeSystemd() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  std::string path() const { return path_; }

  // Empties the queue, oldest message first, one string per datagram. The socket is non-blocking,
  // so recv() returns -1 once nothing is left and the loop ends instead of waiting.
  std::vector<std::string> received() {
    std::vector<std::string> messages;
    char buffer[512];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      messages.emplace_back(buffer, static_cast<std::size_t>(n));
    return messages;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST(ServiceWatchdog, ReadyAndIntervalComeFromSystemdsEnvironment) {
  FakeSystemd systemd;
  {
    ScopedEnv socket("NOTIFY_SOCKET", nullptr);
    ScopedEnv usec("WATCHDOG_USEC", nullptr);
    notify_service_ready();  // not under systemd: nothing, and no failure
    EXPECT_EQ(service_watchdog_interval(), std::nullopt);
  }
  ScopedEnv socket("NOTIFY_SOCKET", systemd.path().c_str());
  ScopedEnv usec("WATCHDOG_USEC", "2000000");
  // sd_watchdog_enabled() reports no interval when WATCHDOG_PID names another process.
  ScopedEnv pid("WATCHDOG_PID", std::to_string(::getpid()).c_str());
  notify_service_ready();
  EXPECT_EQ(systemd.received(), std::vector<std::string>{"READY=1"});
  EXPECT_EQ(service_watchdog_interval(), std::chrono::microseconds(2'000'000));
}

// The pings follow the watched step: they flow while the driver waits for
// the feed, and stop once a step has run past its bound and the grace.
TEST(ServiceWatchdog, PingsFlowWhileWaitingForTheFeedAndStopWhileAStepIsStuck) {
  FakeSystemd systemd;
  ScopedEnv socket("NOTIFY_SOCKET", systemd.path().c_str());
  RunLoop loop;
  // Without a grace the step below is stuck 100 ms after it begins, not 5.1 s.
  StepWatch watch(0ms);
  std::vector<std::string> while_waiting;
  std::vector<std::string> once_stuck;
  boost::asio::cancellation_signal stop_pinging;
  // A ping every 40 ms: few enough that the socket's queue (ten datagrams by
  // default) never fills between two reads, which would block the sender.
  boost::asio::co_spawn(loop.get_executor(), feed_service_watchdog(watch, 80ms),
                        boost::asio::bind_cancellation_slot(stop_pinging.slot(), boost::asio::detached));
  boost::asio::co_spawn(
      loop.get_executor(),
      [&]() -> LoopAwaitable<void> {
        boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, RunLoop::executor_type> timer(
            co_await boost::asio::this_coro::executor);
        auto sleep = [&](std::chrono::milliseconds duration) {
          timer.expires_after(duration);
          return timer.async_wait(use_loop_awaitable);
        };
        watch.wait_for_feed();
        co_await sleep(200ms);
        while_waiting = systemd.received();
        watch.begin(Clock::now(), 100ms);
        co_await sleep(150ms);  // past the bound: stuck from here on
        // Drops the pings sent before the deadline, so that the next read shows only what was sent
        // while stuck.
        systemd.received();
        co_await sleep(200ms);
        once_stuck = systemd.received();
        // The cancelled timer wait throws inside the endless pinger and ends it; otherwise run()
        // would not return.
        stop_pinging.emit(boost::asio::cancellation_type::terminal);
      },
      boost::asio::detached);
  loop.run();
  // Pings are due at about 0, 40, 80, 120 and 160 ms of the 200 ms wait, so asking for three
  // leaves room for a slow machine.
  EXPECT_GE(while_waiting.size(), 3u);
  for (const auto& message : while_waiting) EXPECT_EQ(message, "WATCHDOG=1");
  EXPECT_EQ(once_stuck, std::vector<std::string>{});
}

}  // namespace
}  // namespace stormlark
