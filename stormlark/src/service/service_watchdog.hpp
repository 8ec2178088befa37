#pragma once
// Tells systemd that the notifier is up, and keeps its watchdog fed while
// the driver makes progress.
//
// Every wait of the driver has a bound of its own, but a bound that fails to
// work (a library that ignores a time-out, a loop that spins) would leave a
// notifier that looks alive and warns nobody. With Type=notify and
// WatchdogSec= in the unit, systemd restarts a service whose pings stop. The
// pings come from a timer on the run loop, so a blocked loop stops them too;
// and they stop when the driver's current step runs well past its own bound.
// Waiting for the next feed frame is progress: the feed connection bounds
// that wait itself (a frame once begun, and any frame at all).
//
// Without NOTIFY_SOCKET (not started by systemd) nothing is sent.

#include "run_loop.hpp"

#include <chrono>
#include <optional>

namespace stormlark {

// How far past its own bound a step may run before it counts as stuck.
inline constexpr std::chrono::seconds STEP_GRACE{5};

// What the driver is doing, as far as the watchdog cares.
class StepWatch {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StepWatch(std::chrono::milliseconds grace = STEP_GRACE) : grace_(grace) {}

  // A step that must end within `bound` (opening the feed, a lookup, a push,
  // the reconnect wait) begins now.
  void begin(Clock::time_point now, std::chrono::milliseconds bound) { deadline_ = now + bound + grace_; }
  // Waiting for the next frame: no bound.
  void wait_for_feed() { deadline_.reset(); }

  bool stuck(Clock::time_point now) const { return deadline_ && now > *deadline_; }

 private:
  std::chrono::milliseconds grace_;
  std::optional<Clock::time_point> deadline_;
};

// READY=1: start-up is done. Called before the first feed connection, so a
// feed outage never fails the service's start.
void notify_service_ready();

// The watchdog interval systemd asks for (WATCHDOG_USEC), when it asks.
std::optional<std::chrono::microseconds> service_watchdog_interval();

// Sends WATCHDOG=1 every half interval for as long as the watched driver is
// not stuck; runs forever.
LoopAwaitable<void> feed_service_watchdog(const StepWatch& watch, std::chrono::microseconds interval);

}  // namespace stormlark
