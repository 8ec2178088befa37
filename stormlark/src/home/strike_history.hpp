#pragma once
// What the home-automation state tells about the strikes inside the area:
// the last one, how many came in the last 10 and 30 minutes, the nearest of
// the last 30 minutes, and whether a storm is still near. A pure record of
// events over a clock the caller passes in, so a test can run half an hour
// in an instant.
//
// The counts go by when the notifier handled each strike, in whole seconds:
// a per-second tally over the last 30 minutes keeps the memory fixed however
// many strikes a storm brings (a square as wide as the world takes them
// all). The storm ends as the alert policy's does: once the area has been
// quiet, with the feed up, for the all-clear time; a feed that is down sees
// no strikes, which proves no quiet.

#include "storm_span.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace stormlark {

inline constexpr std::chrono::minutes RECENT_WINDOW{10};
inline constexpr std::chrono::minutes LONG_WINDOW{30};

struct LastStrike {
  std::int64_t time_ns = 0;  // the feed's strike time
  double distance_km = 0;
  double bearing_deg = 0;
};

struct HomeState {
  std::optional<LastStrike> last;  // none before the first strike inside
  std::uint64_t strikes_10min = 0;
  std::uint64_t strikes_30min = 0;
  std::optional<double> nearest_30min_km;  // none without a strike in 30 minutes
  bool storm_nearby = false;
};

class StrikeHistory {
 public:
  using Clock = std::chrono::steady_clock;

  // `quiet`: the all-clear time after which a storm is over.
  explicit StrikeHistory(std::chrono::milliseconds quiet);

  void on_strike(Clock::time_point now, const LastStrike& strike);
  void on_feed_up(Clock::time_point now);
  void on_feed_down(Clock::time_point now);

  HomeState state(Clock::time_point now);

  // When storm_nearby turns false if no strike comes first; none while no
  // storm is near or the feed is down.
  std::optional<Clock::time_point> storm_end() const { return storm_.end(); }

 private:
  struct Second {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::uint32_t strikes = 0;
    double nearest_km = 0;
  };
  static constexpr std::size_t SECONDS_KEPT = std::chrono::seconds(LONG_WINDOW).count();

  std::array<Second, SECONDS_KEPT> seconds_{};
  std::optional<LastStrike> last_;
  StormSpan storm_;
};

}  // namespace stormlark
