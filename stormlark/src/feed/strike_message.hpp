#pragma once
// One strike of the live feed, as its decoded JSON text describes it.

#include "common/error.hpp"

#include <boost/describe/class.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace stormlark {

struct Sig {
  std::int64_t sta = 0;
  std::int64_t time = 0;
  double lat = 0;
  double lon = 0;
  std::int64_t alt = 0;
  std::int64_t status = 0;
};
BOOST_DESCRIBE_STRUCT(Sig, (), (sta, time, lat, lon, alt, status))

struct StrikeMessage {
  std::int64_t time = 0;
  double lat = 0;
  double lon = 0;
  std::int64_t alt = 0;
  std::int64_t pol = 0;
  std::int64_t mds = 0;
  std::int64_t mcg = 0;
  std::int64_t status = 0;
  std::int64_t region = 0;
  std::vector<Sig> sig;
  double delay = 0;
  std::int64_t lonc = 0;
  std::int64_t latc = 0;
};
BOOST_DESCRIBE_STRUCT(StrikeMessage, (),
                      (time, lat, lon, alt, pol, mds, mcg, status, region, sig, delay, lonc, latc))

common::Result<StrikeMessage> parse_strike_message(std::string_view text);

// The same into `strike`, whose list of contributions keeps its memory from
// one frame to the next. On failure `strike` holds no meaningful record.
common::Result<void> parse_strike_message_into(std::string_view text, StrikeMessage& strike);

}  // namespace stormlark
