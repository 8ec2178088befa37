/*
 * Parses text as a bounded whole number, or returns an error quoting the text.
 */
#include "whole_number_setting.hpp"

#include "quoted_path.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

namespace releaser {

common::Result<int> parse_whole_number_setting(std::string_view variable, std::string_view text, int max) {
  int number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars reads "5s" as 5 but leaves end before the "s"; "-5" parses whole and fails the
  // range test.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || number < 1 || number > max)
    return common::make_error(
        fmt::format("{} must be a whole number from 1 to {}, not {}", variable, max, quoted_path(std::string(text))));
  return number;
}

}  // namespace releaser
