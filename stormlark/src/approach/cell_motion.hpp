#pragma once
// How a cell moves, from the positions it was seen at: a robust straight
// line through them (Theil-Sen: the median of the slopes between pairs of
// sightings, so that a few wild positions, a cell that briefly swells on
// one side, or a strike cluster that grabbed a neighbour, do not turn it),
// with an uncertainty from the spread about that line, and no less than
// the sightings' own errors allow. And where that line
// takes the cell: how close it comes to the centre, and when it enters the
// radius.

#include "local_plane.hpp"

#include <chrono>
#include <optional>
#include <span>

namespace stormlark {

struct Sighting {
  double t = 0;  // seconds on the tracker's time line
  PlanePoint at;
  // The standard error of `at` as a position of the cell (km), counting
  // only what this sighting adds to those before it.
  double sigma_km = 0;
};

struct CellMotion {
  PlanePoint at;       // where the line puts the cell at the time asked for
  double vx = 0;       // km/s east
  double vy = 0;       // km/s north
  double speed_sigma = 0;  // km/s, one standard error
};

// At least this many sightings over at least this span before a velocity
// is told; and at most this uncertainty (absolute, or relative to the
// speed, whichever is larger).
inline constexpr int MIN_SIGHTINGS = 5;
inline constexpr double MIN_SPAN_S = 360;
inline constexpr double MAX_SPEED_SIGMA_KMH = 5;
inline constexpr double MAX_RELATIVE_SPEED_SIGMA = 0.25;

// The motion at `t` from `sightings` in time order; none when they are too
// few, too short a span, or too erratic to tell.
std::optional<CellMotion> fit_motion(std::span<const Sighting> sightings, double t);

// The fit over the sightings in which the cell travelled FIT_TRAVEL_KM,
// at least SHORTEST_FIT_SPAN and at most LONGEST_FIT_SPAN back from `t`: a
// slow cell's few kilometres need a longer look to tell its motion from
// the wander of its centre, a fast one's track may bend in that time.
inline constexpr double FIT_TRAVEL_KM = 10;
inline constexpr std::chrono::minutes SHORTEST_FIT_SPAN{15};
inline constexpr std::chrono::minutes LONGEST_FIT_SPAN{30};
std::optional<CellMotion> fit_travelled_motion(std::span<const Sighting> sightings, double t);

struct Approach {
  double closest_km = 0;          // the least distance of the centre from the cell's line ahead
  std::optional<double> entry_s;  // from now until the cell's centre is within the radius
};

// Where a cell at `at` moving at (vx, vy) km/s comes: closest approach
// ahead (now or later) and, when that is within `radius_km`, when it
// crosses into the radius (0 when already inside).
Approach approach_of(const CellMotion& motion, double radius_km);

double speed_kmh(const CellMotion& motion);
// Direction of motion, degrees clockwise from north.
double heading_deg(const CellMotion& motion);

}  // namespace stormlark
