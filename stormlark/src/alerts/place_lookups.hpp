#pragma once
// Place names found beside the feed, under the alert policy: the report of
// a strike is printed at once (with the cached name, or "looking up"), and
// the name follows on a line of its own when it comes, or when
// POLICY_LOOKUP_TIMEOUT has passed: "Place of the strike at 15:04:05 UTC:
// Riga". The round that needs the name waits for it in a slot the lookup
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
#include <memory>
#include <optional>
#include <string>

namespace stormlark {

// A name on its way: settled once, waited for by whoever needs it.
class PlaceSlot {
 public:
  explicit PlaceSlot(RunLoop::executor_type executor);

  void settle(std::optional<std::string> name);
  bool settled() const { return settled_; }
  // The name, once settled (none when the lookup found nothing in time).
  LoopAwaitable<std::optional<std::string>> wait();

 private:
  std::optional<std::string> name_;
  bool settled_ = false;
  // Cancelled when settled, to wake every waiter.
  LoopTimer settled_signal_;
};

class PlaceLookups {
 public:
  using Clock = PlaceFinder::Clock;

  PlaceLookups(PlaceFinder& places, Console& console, RunLoop::executor_type executor);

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
  RunLoop::executor_type executor_;
  std::deque<Request> requests_;
  LoopSignal wake_;
};

}  // namespace stormlark
