/*
 * Groups strikes by density in stages: it counts them per square, marks the dense squares, floods
 * each group of touching ones with a label, attaches the squares beside them, and sums the strikes
 * per label into clusters. The count and label buffers outlive a call, and each call relies on
 * finding them all zero and all UNLABELLED. The constructor sets that state up, and the call
 * restores it through its list of touched squares. Since calls share these buffers, one grid
 * cannot serve two at once.
 */
#include "cell_grid.hpp"

#include <cmath>

namespace stormlark {

namespace {

constexpr std::int32_t UNLABELLED = -1;

}  // namespace

// For a range of 150 km this gives 100 + 2 = 102 squares a side and a half width of 153 km, so the
// range ends inside the grid. half_km_ reads side_, which must stay declared before it.
CellGrid::CellGrid(double range_km)
    : side_(static_cast<int>(std::ceil(2 * range_km / GRID_KM)) + 2), half_km_(side_ * GRID_KM / 2) {
  counts_.assign(static_cast<std::size_t>(side_) * static_cast<std::size_t>(side_), 0);
  labels_.assign(counts_.size(), UNLABELLED);
}

// Rounds down with floor, as a plain cast would pull positions just outside the lower edge into
// square 0. The negated test also turns away NaN before the casts.
int CellGrid::index_of(PlanePoint at) const {
  const double gx = std::floor((at.x + half_km_) / GRID_KM);
  const double gy = std::floor((at.y + half_km_) / GRID_KM);
  if (!(gx >= 0 && gy >= 0 && gx < side_ && gy < side_)) return -1;
  return static_cast<int>(gy) * side_ + static_cast<int>(gx);
}

std::vector<CellCluster> CellGrid::cells(std::span<const HeldStrike> strikes, double from_t, double to_t) {
  touched_.clear();
  strike_squares_.assign(strikes.size(), -1);
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    if (strikes[i].t < from_t || strikes[i].t > to_t) continue;
    const int square = index_of(strikes[i].at);
    if (square < 0) continue;
    strike_squares_[i] = square;
    // Only the first strike in a square lists it, so touched_ holds no duplicates.
    if (counts_[static_cast<std::size_t>(square)]++ == 0) touched_.push_back(square);
  }

  // Visits the square itself too. Columns are checked as well as rows, or a square at a row's end
  // would reach into the next row.
  const auto neighbourhood = [this](int square, auto&& visit) {
    const int gx = square % side_, gy = square / side_;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = gx + dx, ny = gy + dy;
        if (nx >= 0 && ny >= 0 && nx < side_ && ny < side_) visit(ny * side_ + nx);
      }
  };
  const auto is_core = [&](int square) {
    std::uint32_t around = 0;
    neighbourhood(square, [&](int other) { around += counts_[static_cast<std::size_t>(other)]; });
    return around >= MIN_CORE_STRIKES;
  };

  // Cores are marked first, then joined where they touch.
  constexpr std::int32_t CORE = -2;
  // Needs the finished counts. Only squares that hold a strike are tested, so an empty one between
  // strikes never becomes a core.
  for (const int square : touched_)
    if (is_core(square)) labels_[static_cast<std::size_t>(square)] = CORE;
  std::vector<int> stack;
  std::int32_t next_label = 0;
  for (const int start : touched_) {
    if (labels_[static_cast<std::size_t>(start)] != CORE) continue;
    const std::int32_t label = next_label++;
    // Labelled when pushed, not when popped, so that no square enters the stack twice.
    labels_[static_cast<std::size_t>(start)] = label;
    stack.assign(1, start);
    while (!stack.empty()) {
      const int square = stack.back();
      stack.pop_back();
      neighbourhood(square, [&](int other) {
        if (labels_[static_cast<std::size_t>(other)] == CORE) {
          labels_[static_cast<std::size_t>(other)] = label;
          stack.push_back(other);
        }
      });
    }
  }
  // Squares next to a core join its cell.
  std::vector<std::pair<int, std::int32_t>> borders;
  // Collected first and applied afterwards: a label written during this loop could spread from one
  // border square to the next. Between two cells, the first neighbour visited decides.
  for (const int square : touched_) {
    if (labels_[static_cast<std::size_t>(square)] != UNLABELLED) continue;
    std::int32_t found = UNLABELLED;
    neighbourhood(square, [&](int other) {
      const std::int32_t label = labels_[static_cast<std::size_t>(other)];
      if (found == UNLABELLED && label >= 0) found = label;
    });
    if (found != UNLABELLED) borders.emplace_back(square, found);
  }
  for (const auto& [square, label] : borders) labels_[static_cast<std::size_t>(square)] = label;

  struct Sums {
    std::uint32_t n = 0, recent = 0;
    double t = 0, x = 0, y = 0, xx = 0, yy = 0;
  };
  std::vector<Sums> sums(static_cast<std::size_t>(next_label));
  const double middle = (from_t + to_t) / 2;
  for (std::size_t i = 0; i < strikes.size(); ++i) {
    if (strike_squares_[i] < 0) continue;
    const std::int32_t label = labels_[static_cast<std::size_t>(strike_squares_[i])];
    if (label < 0) continue;
    Sums& s = sums[static_cast<std::size_t>(label)];
    const HeldStrike& strike = strikes[i];
    ++s.n;
    // A strike exactly at the middle counts as recent: in a window from 0 to 600 s, that is one at
    // 300 s.
    if (strike.t >= middle) ++s.recent;
    s.t += strike.t;
    s.x += strike.at.x;
    s.y += strike.at.y;
    s.xx += strike.at.x * strike.at.x;
    s.yy += strike.at.y * strike.at.y;
  }
  // Must follow the summing, which still reads the labels.
  for (const int square : touched_) {
    counts_[static_cast<std::size_t>(square)] = 0;
    labels_[static_cast<std::size_t>(square)] = UNLABELLED;
  }

  std::vector<CellCluster> cells;
  for (const Sums& s : sums) {
    if (s.n < MIN_CELL_STRIKES) continue;
    const double n = s.n;
    CellCluster cell;
    cell.strikes = s.n;
    cell.mean_t = s.t / n;
    cell.centroid = {s.x / n, s.y / n};
    // The mean of the squares less the square of the mean, per axis. Four strikes at x = 0 and
    // four at x = 2 with equal y give 16 / 8 - 1 = 1, an extent of 1 km. Rounding can take it just
    // below zero, hence the clamp before the root.
    const double variance = (s.xx / n - cell.centroid.x * cell.centroid.x) + (s.yy / n - cell.centroid.y * cell.centroid.y);
    cell.extent_km = std::sqrt(std::max(variance, 0.0));
    cell.recent = s.recent;
    cell.earlier = s.n - s.recent;
    cells.push_back(cell);
  }
  return cells;
}

}  // namespace stormlark
