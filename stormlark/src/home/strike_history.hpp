#pragma once
// What the home-automation state tells about the strikes inside the area:
// the last one, how many came in the last 10 and 30 minutes, the nearest of
// the last 30 minutes. A pure record of events over a clock the caller
// passes in, so a test can run half an hour in an instant. Whether a storm
// is near comes from the storm's one record, which the alert policy keeps.
//
// The counts go by when the notifier handled each strike, in whole seconds:
// a per-second tally over the last 30 minutes keeps the memory fixed however
// many strikes a storm brings (a square as wide as the world takes them
// all).

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace stormlark {

inline constexpr std::chrono::minutes RECENT_WINDOW{10};
inline constexpr std::chrono::minutes LONG_WINDOW{30};

struct LastStrike {
  std::int64_t time_ns = 0;  // the feed's strike time
  double distance_km = 0;
  double bearing_deg = 0;
};

// The nearest storm cell expected within the radius, as home automation
// shows it.
struct ApproachingCell {
  double distance_km = 0;
  double bearing_deg = 0;  // where it lies, seen from the centre
  double speed_kmh = 0;
  double heading_deg = 0;  // where it moves to
  std::int64_t arrival_ns = 0;  // when its centre is expected within the radius (UTC)
};

struct HomeState {
  std::optional<LastStrike> last;  // none before the first strike inside
  std::uint64_t strikes_10min = 0;
  std::uint64_t strikes_30min = 0;
  std::optional<double> nearest_30min_km;  // none without a strike in 30 minutes
  bool storm_nearby = false;
  // Whether the feed delivers: connected, with a frame in the last minute.
  // Without it the other values are the last ones known, not news.
  bool feed = false;
  // With approach warnings on (and only then): whether a cell is on its
  // way, the nearest of them (none when no cell comes).
  bool tracking = false;
  std::optional<ApproachingCell> approaching;
  // When the centre follows the user: where it is now.
  struct Centre {
    double lat = 0;
    double lon = 0;
  };
  std::optional<Centre> centre;
};

// One second's strikes, as a later run of the notifier takes them up.
struct CountedSecond {
  std::chrono::steady_clock::time_point second{};  // its start
  std::uint32_t strikes = 0;
  double nearest_km = 0;
};

class StrikeHistory {
 public:
  using Clock = std::chrono::steady_clock;

  void on_strike(Clock::time_point now, const LastStrike& strike);

  HomeState state(Clock::time_point now, bool storm_nearby) const;

  // The next time after `now` at which the counts change by themselves, as
  // strikes leave the 10- or 30-minute window; none without such strikes.
  std::optional<Clock::time_point> next_change(Clock::time_point now) const;

  // The last strike and the seconds of the last 30 minutes with strikes,
  // oldest first; and taking them up in a later run.
  std::optional<LastStrike> last() const { return last_; }
  std::vector<CountedSecond> counted_seconds(Clock::time_point now) const;
  void resume(const std::optional<LastStrike>& last, const std::vector<CountedSecond>& seconds);

 private:
  struct Second {
    std::int64_t second = std::numeric_limits<std::int64_t>::min();
    std::uint32_t strikes = 0;
    double nearest_km = 0;
  };
  static constexpr std::size_t SECONDS_KEPT = std::chrono::seconds(LONG_WINDOW).count();

  std::array<Second, SECONDS_KEPT> seconds_{};
  std::optional<LastStrike> last_;
};

}  // namespace stormlark
