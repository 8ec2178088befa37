#pragma once
// Reading the geocoder's answer, apart from the HTTP request so that it can be
// built and fuzzed without the network client.

#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

// The place text in a decoded answer: "display_name" when it is a string,
// else "address" written as compact key-sorted JSON, else nothing.
std::optional<std::string> place_from_answer(std::string_view answer_text);

}  // namespace stormlark
