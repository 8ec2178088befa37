#pragma once
// Strict, typed reading of JSON documents into plain records described with
// Boost.Describe.
//
// Rules: listed keys are required unless the field is std::optional (then null
// or absence means empty); unknown keys are skipped whatever they hold; a
// listed key given twice is an error; integers take only numbers without
// fraction or exponent that fit the field's width; doubles take any number
// (converted from the number's own text, correctly rounded); std::string takes
// only strings; boost::json::value takes anything; std::vector<T> takes an
// array; std::array<T, N> takes exactly N elements; nothing but whitespace may
// follow the document.
//
// Errors are one line: the kind of fault, then " at line L column C", e.g.
//   missing field `latc` at line 1 column 200
//   invalid type: floating point `1.7e18`, expected i64 at line 1 column 25
//   invalid value: integer `3000000000`, expected i32 at line 3 column 20
//   invalid type: map, expected struct ReleaseConfig at line 1 column 1
//   invalid length 3, expected struct ReleaseConfig with 4 elements at ...
//   duplicate field `time` / trailing characters / EOF while parsing an object
// Lines and columns count from 1; a column counts characters (not bytes) and
// names the character at which the fault was found: the offending character
// of a syntax error, the last character of a value of the wrong type or range
// (closing quote, last digit, last letter of null, or the opening bracket of
// an array or object), the closing bracket of an object with a missing field
// or an array of the wrong length, the closing quote of a duplicate key, the
// first of the trailing characters. At the end of the text the position is the
// last character (column 0 for empty text or after a final line break).

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace common {

// A record may also be given as a JSON array of its fields in declaration
// order when json_accepts_array_form<T> is specialised to true.
template <class T>
inline constexpr bool json_accepts_array_form = false;

// The name errors give a record ("struct <name>"): by default the type's name
// without namespaces. Specialise to change it.
template <class T>
std::string json_record_name();

template <class T>
Result<T> read_json_record(std::string_view text);

}  // namespace common

#include "common/json_record_impl.hpp"
