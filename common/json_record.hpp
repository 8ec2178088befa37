#pragma once
// Strict, typed reading of JSON documents into plain records described with
// Boost.Describe.
//
// Rules: listed keys are required unless the field is std::optional (then null
// or absence means empty); unknown keys are skipped whatever they hold; a
// listed key given twice is an error; integers take only numbers without
// fraction or exponent that fit the field's width; doubles take any number;
// std::string takes only strings; boost::json::value takes anything;
// std::vector<T> takes an array; std::array<T, N> takes exactly N elements;
// nothing but whitespace may follow the document.
//
// Errors read like "missing field `latc` at line 1 column 200"; where the
// document has the wrong kind, the expected record is named as
// "struct <Name>" (see json_record_name).

#include "common/error.hpp"

#include <string_view>

namespace common {

// A record may also be given as a JSON array of its fields in order when
// json_accepts_array_form<T> is specialised to true.
template <class T>
inline constexpr bool json_accepts_array_form = false;

template <class T>
Result<T> read_json_record(std::string_view text);

}  // namespace common

#include "common/json_record_impl.hpp"
