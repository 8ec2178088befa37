#pragma once
// Compact JSON text with the members of every object in ascending byte order
// of their keys: no white space, JSON escapes only for '"', '\\' and control
// characters, everything else as UTF-8, integers as integers, other numbers
// in shortest round-trip form.

#include <boost/json/value.hpp>

#include <string>

namespace common {

std::string to_sorted_compact_json(const boost::json::value& value);

}  // namespace common
