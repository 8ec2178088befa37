#pragma once
// Storm cells among the recent strikes: strikes are counted on a grid of
// GRID_KM squares over the watch range; a square whose 3 x 3 neighbourhood
// holds at least MIN_CORE_STRIKES is the core of a cell, touching cores are
// one cell (so strikes about 8 km apart and closer join), and strikes in
// squares next to a core belong to it. What is left, isolated strikes and
// the odd misplaced one, is noise. A cell needs MIN_CELL_STRIKES.
//
// The grid is dense (the range's square in GRID_KM steps, a few thousand
// squares for 150 km) and reused from one look to the next; only the
// squares a look touched are cleared.

#include "local_plane.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace stormlark {

inline constexpr double GRID_KM = 3;
inline constexpr std::uint32_t MIN_CORE_STRIKES = 4;
inline constexpr std::uint32_t MIN_CELL_STRIKES = 8;

struct HeldStrike {
  double t = 0;  // seconds on the tracker's time line
  PlanePoint at;
};

struct CellCluster {
  std::uint32_t strikes = 0;
  double mean_t = 0;       // the strikes' mean time: when the cell stood at `centroid`
  PlanePoint centroid;
  double extent_km = 0;    // the strikes' root-mean-square distance from it
  std::uint32_t recent = 0;   // strikes in the later half of the look's window
  std::uint32_t earlier = 0;  // in the earlier half
};

class CellGrid {
 public:
  explicit CellGrid(double range_km);

  // The cells among `strikes` whose time lies in [from_t, to_t].
  std::vector<CellCluster> cells(std::span<const HeldStrike> strikes, double from_t, double to_t);

 private:
  int index_of(PlanePoint at) const;  // -1 outside the grid

  int side_;
  double half_km_;
  std::vector<std::uint32_t> counts_;
  std::vector<std::int32_t> labels_;
  std::vector<int> touched_;
  std::vector<int> strike_squares_;
};

}  // namespace stormlark
