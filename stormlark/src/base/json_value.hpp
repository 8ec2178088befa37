#pragma once
// Strict reading of one JSON value of any shape.

#include "common/error.hpp"

#include <boost/json/value.hpp>

#include <string_view>

namespace stormlark {

// One JSON value with optional whitespace around it and nothing else. Numbers
// without fraction or exponent stay integers (int64, or uint64 above its
// range); other numbers become the correctly rounded double. Errors read as
// those of common::read_json_record (common/json_record.hpp). A key given twice in an object
// keeps its last value.
common::Result<boost::json::value> read_json_value(std::string_view text);

}  // namespace stormlark
