#include "service_watchdog.hpp"

#include <boost/asio/this_coro.hpp>
#include <systemd/sd-daemon.h>

namespace stormlark {

namespace asio = boost::asio;

// sd_notify's result is not checked: a missing or full notification socket
// is systemd's business, and the notifier's work goes on either way.
void notify_service_ready() { sd_notify(0, "READY=1"); }

std::optional<std::chrono::microseconds> service_watchdog_interval() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  return std::chrono::microseconds(usec);
}

LoopAwaitable<void> feed_service_watchdog(const StepWatch& watch, std::chrono::microseconds interval) {
  // Half the interval, as systemd recommends, so one late tick is no miss.
  LoopTimer timer(co_await asio::this_coro::executor);
  for (;;) {
    if (!watch.stuck(StepWatch::Clock::now())) sd_notify(0, "WATCHDOG=1");
    timer.expires_after(interval / 2);
    co_await timer.async_wait(use_loop_awaitable);
  }
}

}  // namespace stormlark
