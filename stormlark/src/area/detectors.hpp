/*
 * Mirrors the catalogue's JSON as nested structs, from the whole file down through its features to
 * their properties and counters. Loading fills the tree in one go, and describe_used_detectors
 * then searches its features for each contribution. The describe macros expose the members by
 * name, so a member's name is also its key in the file.
 */
#pragma once
// The local catalogue of detector stations (./detectors.json, GeoJSON).

#include "common/error.hpp"
#include "strike_message.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stormlark {

struct Counter {
  std::int32_t region = 0;
  std::int32_t all = 0;
  std::int32_t valid = 0;
  std::int32_t member = 0;
  std::int32_t used = 0;
  std::int64_t min_distance = 0;
  std::int64_t max_distance = 0;
};
BOOST_DESCRIBE_STRUCT(Counter, (), (region, all, valid, member, used, min_distance, max_distance))

struct Properties {
  // A number beyond 32 bits, such as 3000000000, fails the load instead of wrapping.
  std::int32_t station = 0;
  std::int32_t user = 0;
  std::string generation;
  std::string status;
  // Kept as raw JSON because its type varies between number, null, object and string; the key
  // itself must be present.
  boost::json::value signal_last_ctime;
  std::int32_t region_mask = 0;
  std::optional<std::string> comment;
  std::optional<std::string> controller_board;
  std::optional<std::string> firmware;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::string> website;
  std::vector<Counter> counters;
  std::vector<std::int32_t> user_stations;
};
// A new member must be listed here too, or code that walks the description cannot see it.
BOOST_DESCRIBE_STRUCT(Properties, (),
                      (station, user, generation, status, signal_last_ctime, region_mask, comment,
                       controller_board, firmware, city, country, website, counters, user_stations))

struct Geometry {
  std::string type;
  std::array<double, 2> coordinates{};
};
BOOST_DESCRIBE_STRUCT(Geometry, (), (type, coordinates))

struct Feature {
  std::string type;
  Geometry geometry;
  Properties properties;
};
BOOST_DESCRIBE_STRUCT(Feature, (), (type, geometry, properties))

struct DetectorFile {
  std::string type;
  std::vector<Feature> features;
};
BOOST_DESCRIBE_STRUCT(DetectorFile, (), (type, features))

common::Result<DetectorFile> load_detector_catalogue(const std::filesystem::path& path);

// One line per (contribution, matching feature), contributions in strike order,
// features in catalogue order.
std::vector<std::string> describe_used_detectors(const DetectorFile& catalogue,
                                                 const std::vector<Sig>& sig);

}  // namespace stormlark
