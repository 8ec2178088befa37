#pragma once
// Place names already looked up, by position rounded to 0.01 degree (about
// a kilometre): a storm's strikes fall close together, and the name of the
// nearest place hardly changes within such a cell.

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace stormlark {

inline constexpr std::size_t PLACE_CACHE_ENTRIES = 4096;

class PlaceCache {
 public:
  explicit PlaceCache(std::size_t capacity = PLACE_CACHE_ENTRIES);

  // The name stored for the position's cell; a hit counts as a use.
  std::optional<std::string> find(double lat, double lon);

  // Stores a name for the position's cell, dropping the least recently used
  // entry when full.
  void store(double lat, double lon, std::string name);

  std::size_t size() const { return entries_.size(); }

 private:
  using Cell = std::pair<std::int64_t, std::int64_t>;
  struct CellHash {
    std::size_t operator()(const Cell& cell) const;
  };
  static std::optional<Cell> cell_of(double lat, double lon);

  std::size_t capacity_;
  // Most recently used first.
  std::list<std::pair<Cell, std::string>> entries_;
  std::unordered_map<Cell, decltype(entries_)::iterator, CellHash> index_;
};

}  // namespace stormlark
