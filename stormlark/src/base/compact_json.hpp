#pragma once
// Compact JSON text with the members of every object in ascending byte order
// of their keys: no white space, JSON escapes only for '"', '\\' and control
// characters (\b \f \n \r \t, otherwise \u00xx), everything else as UTF-8.
// Integers are written as integers. Other numbers take the shortest text that
// reads back to the same double, either positional or with an exponent
// ("1.5", "1e+23", "1e-07"), and keep a ".0" when integral ("2.0") so that they
// stay floating point for the reader; NaN and infinities, which JSON cannot
// hold, are written as null.

#include <boost/json/value.hpp>

#include <string>

namespace stormlark {

std::string to_sorted_compact_json(const boost::json::value& value);

}  // namespace stormlark
