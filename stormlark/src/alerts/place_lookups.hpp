#pragma once
// Place names found beside the feed, under the alert policy: the report of
// a strike is printed at once (with the cached name, or "looking up"), and
// the name follows on a line of its own when it comes, or when
// POLICY_LOOKUP_TIMEOUT has passed: "Place of the strike at 15:04:05 UTC:
// Riga". The round that needs the name finds it in a slot the lookup
// fills, so the geocoder is asked once per strike, and never while the
// feed waits.
//
// Lookups go one after the other, in the finder's turns; each has its
// deadline from the moment it was asked for, so a geocoder that never
// answers delays no line by more than that.

#include "console.hpp"
#include "loop_signal.hpp"
#include "place_finder.hpp"
#include "run_loop.hpp"

#include "common/error.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace stormlark {

// A name on its way: settled once, by its deadline at the latest. Whoever
// needs it looks when it is due; PlaceLookups tells when one is settled.
class PlaceSlot {
 public:
  using Clock = PlaceFinder::Clock;

  explicit PlaceSlot(Clock::time_point deadline) : deadline_(deadline) {}

  void settle(std::optional<std::string> name) {
    name_ = std::move(name);
    settled_ = true;
  }
  bool settled() const { return settled_; }
  Clock::time_point deadline() const { return deadline_; }
  // The name found, once settled (none when the lookup found nothing in time).
  const std::optional<std::string>& name() const { return name_; }

 private:
  Clock::time_point deadline_;
  std::optional<std::string> name_;
  bool settled_ = false;
};

class PlaceLookups {
 public:
  using Clock = PlaceFinder::Clock;

  // `on_settled` is told whenever a name has been settled.
  PlaceLookups(PlaceFinder& places, Console& console, RunLoop::executor_type executor,
               std::function<void()> on_settled = {});

  // A lookup for the strike at `strike_time` (the feed's nanoseconds),
  // asked for now.
  std::shared_ptr<PlaceSlot> request(double lat, double lon, std::int64_t strike_time);

  // Looks up as asked, forever; fails only when the console cannot be written.
  LoopAwaitable<common::Result<void>> run();

 private:
  struct Request {
    double lat;
    double lon;
    std::int64_t strike_time;
    Clock::time_point deadline;
    std::shared_ptr<PlaceSlot> slot;
  };

  PlaceFinder& places_;
  Console& console_;
  std::function<void()> on_settled_;
  std::deque<Request> requests_;
  LoopSignal wake_;
};

}  // namespace stormlark
