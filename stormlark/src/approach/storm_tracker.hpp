#pragma once
// Storm cells around the centre and whether one is coming: strikes and
// their times in, cells and warnings out. Pure: no I/O and no clock of its
// own, so a recorded storm gives the same decisions however fast it is
// replayed, and the rules can be tried on small tables of strikes.
//
// - Strikes within the watch range are held for WINDOW; once a minute of
//   strike time the held strikes are grouped into cells (cell_grid.hpp).
// - Each cell is followed from one look to the next by where its motion
//   puts it; a cell seen again within GAP keeps its identity; a cell that
//   splits goes on as the part nearest where it was expected, the other
//   part as a new cell with the same past; cells that merge go on as one.
// - Its velocity is a robust fit over its sightings of the last 15 to 30
//   minutes, as long as it takes the cell to travel FIT_TRAVEL_KM
//   (cell_motion.hpp); a cell too young or too erratic has none.
// - A moving cell whose centre is expected within the radius inside the
//   horizon gives a warning once two looks in a row agree and its speed is
//   three times its uncertainty; again when its expected arrival moves at
//   least REWARN_EARLIER earlier, or once `rewarn_after` has passed. A cell already inside, or one
//   whose centre passes outside the radius, gives none.
//
// Clock: the tracker's now is the latest strike time it has taken. A strike
// more than MAX_AHEAD ahead of the caller's clock is dropped (a station's
// clock gone wrong would otherwise age every cell out), and so is one more
// than MAX_LATE behind now; later ones are placed at their own time.
//
// Cost: a strike outside the range's latitude and longitude box costs that
// test only. Memory is bounded: at most MAX_HELD_STRIKES strikes (the
// oldest go first in a storm larger than that), MAX_CELLS cells, and a
// sighting a minute per cell over LONGEST_FIT_SPAN. A new tracker knows nothing:
// a cell needs a few minutes of strikes (about MIN_SPAN_S of sightings,
// some 8 minutes in all) before it has a velocity.

#include "cell_grid.hpp"
#include "cell_motion.hpp"
#include "local_plane.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace stormlark {

inline constexpr std::chrono::minutes WINDOW{10};
inline constexpr std::chrono::seconds LOOK_EVERY{60};
inline constexpr std::chrono::minutes GAP{10};
inline constexpr std::chrono::minutes REWARN_EARLIER{5};
inline constexpr std::chrono::seconds MAX_AHEAD{60};
inline constexpr std::chrono::seconds MAX_LATE{60};
inline constexpr std::size_t MAX_HELD_STRIKES = 200'000;
inline constexpr std::size_t MAX_CELLS = 512;
// How far a cell may be found from where it was expected, km.
inline constexpr double FOLLOW_KM = 12;
inline constexpr int AGREEING_LOOKS = 2;

struct TrackerSettings {
  double center_lat = 0;
  double center_lon = 0;
  double radius_km = 10;
  double range_km = 150;
  std::chrono::seconds horizon{30 * 60};
  // A cell warned of is warned of again once this has passed (on strike
  // time) while it still comes; without it, only when it is expected
  // REWARN_EARLIER earlier.
  std::optional<std::chrono::seconds> rewarn_after;
};

enum class RateTrend { Decreasing, Steady, Increasing };

struct ApproachWarning {
  std::uint64_t cell = 0;
  std::int64_t time_ns = 0;  // the strike time at which it was decided
  double cell_lat = 0;
  double cell_lon = 0;
  double distance_km = 0;  // of the cell's centre from the centre, now
  double bearing_deg = 0;  // where the cell lies, seen from the centre
  double speed_kmh = 0;
  double heading_deg = 0;  // where it moves to
  double eta_s = 0;        // until its centre is expected within the radius
  double closest_km = 0;
  std::uint32_t strikes_10min = 0;
  RateTrend trend = RateTrend::Steady;
  double extent_km = 0;
};

class StormTracker {
 public:
  explicit StormTracker(const TrackerSettings& settings);

  // The first test of every strike, and the only one for a strike outside
  // the range's box.
  bool may_take(double lat, double lon) const { return box_.holds(lat, lon); }

  // A strike at its position and time (the feed's nanoseconds), with the
  // caller's clock in the same units; warnings decided here are appended.
  void on_strike(std::int64_t time_ns, double lat, double lon, std::int64_t clock_ns,
                 std::vector<ApproachWarning>& warnings);

  struct Cell {
    std::uint64_t id = 0;
    PlanePoint at;  // at the last look
    std::optional<CellMotion> motion;
    std::uint32_t strikes = 0;  // in the window
    RateTrend trend = RateTrend::Steady;
    double extent_km = 0;
  };
  // The centre has moved: warnings are decided and told from there. A move
  // far from where the tracker's map was drawn starts it afresh.
  void move_centre(double lat, double lon);

  // The cells of the last look.
  std::vector<Cell> cells() const;
  std::int64_t now_ns() const { return now_ns_; }
  double radius_km() const { return settings_.radius_km; }
  // The nearest cell expected within the radius inside the horizon at the
  // last look (as its warning would tell it, warned or not); none when no
  // cell comes.
  const std::optional<ApproachWarning>& nearest_coming() const { return nearest_coming_; }

 private:
  struct Track {
    std::uint64_t id = 0;
    std::vector<Sighting> sightings;  // in time order, over LONGEST_FIT_SPAN
    double last_seen = 0;
    CellCluster last;
    std::optional<CellMotion> motion;  // at motion_t, the last look's time
    double motion_t = 0;
    int agreeing = 0;
    std::optional<double> warned_entry;  // when the last warning expected it, on the time line
    double warned_at = 0;
    bool seen_now = false;
  };

  double line_time(std::int64_t time_ns) const;
  void look(double now, std::vector<ApproachWarning>& warnings);
  void follow(const std::vector<CellCluster>& clusters, double now);
  void judge(Track& track, double now, std::vector<ApproachWarning>& warnings);
  PlanePoint expected_at(const Track& track, double t) const;

  TrackerSettings settings_;
  LocalPlane plane_;
  PlanePoint centre_;  // the current centre on the map (its origin until a move)
  RangeBox box_;
  CellGrid grid_;
  std::vector<HeldStrike> held_;  // from held_begin_ on, roughly in time order
  std::size_t held_begin_ = 0;
  std::vector<Track> tracks_;
  std::uint64_t next_id_ = 1;
  std::optional<std::int64_t> origin_ns_;
  std::int64_t now_ns_ = 0;
  double now_ = 0;
  std::optional<double> last_look_;
  std::optional<ApproachWarning> nearest_coming_;
};

}  // namespace stormlark
