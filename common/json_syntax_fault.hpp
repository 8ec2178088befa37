#pragma once
// Names a syntax fault that the JSON parser stopped at.

#include <boost/json/error.hpp>

#include <string>
#include <string_view>

namespace common::json_detail {

// `at` is where the parser stopped: the offending character, or the end of
// the text when it ran out. The parser checked everything before `at`, so a
// light re-scan of that prefix is enough to know what it was expecting.
// Returns e.g. "expected `,` or `}`", "EOF while parsing a list",
// "key must be a string", "invalid number", "trailing comma".
std::string describe_syntax_fault(std::string_view text, std::size_t at, boost::json::error_code ec);

}  // namespace common::json_detail
