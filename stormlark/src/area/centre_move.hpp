#pragma once
// A centre that follows the user: what a new position does to the watched
// area. The area keeps its size: the radius stays; a square sized for the
// radius (no --delta) is sized again for the new latitude, since the one
// for the old latitude would cut the circle further north or south; a
// --delta square keeps its half-width in degrees.

#include "evaluation.hpp"

namespace stormlark {

// Moves shorter than this are a position's jitter, not a move.
inline constexpr double LEAST_MOVE_KM = 0.1;
// A move longer than this leaves the storm behind: it ends without an
// all-clear (which would vouch for a place the user has left).
inline constexpr double STORM_LEFT_BEHIND_KM = 5;

enum class CentreMove {
  Ignored,    // under LEAST_MOVE_KM
  Moved,      // the storm, if any, goes on
  LeftStorm,  // over STORM_LEFT_BEHIND_KM: start afresh
};

CentreMove judge_centre_move(const WatchedArea& area, double lat, double lon);

// The area around the new centre.
WatchedArea moved_area(const WatchedArea& area, double lat, double lon);

}  // namespace stormlark
