/*
 * Keeps names in a list ordered by last use, with an index from rounded cell to list node. A hit
 * or a rewrite moves the node to the front, and a new cell in a full cache pushes out the back.
 */
#include "place_cache.hpp"

#include <cmath>
#include <functional>

namespace stormlark {

// At least one entry, because with zero `store` would take the back of an empty list.
PlaceCache::PlaceCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::size_t PlaceCache::CellHash::operator()(const Cell& cell) const {
  // Different cells can share a hash, such as (0, 36000) and (1, -1); that costs only time, as the
  // map compares whole cells.
  return std::hash<std::int64_t>()(cell.first * 36001 + cell.second);
}

std::optional<PlaceCache::Cell> PlaceCache::cell_of(double lat, double lon) {
  // A position outside the globe (or NaN) has no cell and is never cached.
  if (!(std::fabs(lat) <= 90) || !(std::fabs(lon) <= 360)) return std::nullopt;
  return Cell{std::llround(lat * 100), std::llround(lon * 100)};
}

std::optional<std::string> PlaceCache::find(double lat, double lon) {
  const auto cell = cell_of(lat, lon);
  if (!cell) return std::nullopt;
  const auto found = index_.find(*cell);
  if (found == index_.end()) return std::nullopt;
  // Splicing relinks the node without invalidating iterators, so the index stays right.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void PlaceCache::store(double lat, double lon, std::string name) {
  const auto cell = cell_of(lat, lon);
  if (!cell) return;
  if (const auto found = index_.find(*cell); found != index_.end()) {
    found->second->second = std::move(name);
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  if (entries_.size() == capacity_) {
    // The index goes first, since its key is read from the node that pop_back destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
  entries_.emplace_front(*cell, std::move(name));
  index_.emplace(*cell, entries_.begin());
}

}  // namespace stormlark
