/*
 * Turns the stall setting's text into a duration and sets it beside two fixed bounds for the HTTP
 * client.
 */
#include "upload_limits.hpp"

#include "whole_number_setting.hpp"

#include <cstddef>
#include <string_view>

namespace releaser {

common::Result<std::chrono::seconds> parse_stall_timeout(const char* text) {
  // The null test has to come first, since building a string_view from a null pointer is
  // undefined.
  if (text == nullptr || std::string_view(text).empty()) return DEFAULT_STALL_TIMEOUT;
  auto seconds = parse_whole_number_setting(STALL_TIMEOUT_VARIABLE, text, int(MAX_STALL_TIMEOUT.count()));
  if (!seconds) return seconds.error();
  return std::chrono::seconds(*seconds);
}

common::HttpLimits upload_limits(std::chrono::seconds stall_timeout) {
  return {
      .connect_timeout = std::chrono::seconds(30),
      .stall_timeout = stall_timeout,
      .max_body_bytes = std::size_t{1} << 20,
  };
}

}  // namespace releaser
