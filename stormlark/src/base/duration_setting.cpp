/*
 * Turns text in seconds into whole milliseconds and back. Both parsers check the first character,
 * read fixed notation with from_chars and require that the whole text was used. The one that
 * allows "off" handles zero itself and leaves other texts to parse_duration_seconds.
 */
#include "duration_setting.hpp"

#include "common/number_format.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace stormlark {

common::Result<std::chrono::milliseconds> parse_duration_seconds(std::string_view text) {
  const auto refused = [&] {
    return common::make_error(fmt::format("'{}' is not a number of seconds from 0.001 to 86400", text));
  };
  double seconds = 0;
  // from_chars alone would take "-1", "inf" and "nan"; asking for a digit or a point at the start
  // shuts them out.
  const bool plain = !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.');
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                         std::chars_format::fixed);
  if (!plain || ec != std::errc() || end != text.data() + text.size()) return refused();
  // The range is checked after rounding: 0.0004 gives 0.4, then 0, and is refused, while 0.0006
  // becomes 1 ms.
  const double milliseconds = std::round(seconds * 1000);
  if (!(milliseconds >= 1 && milliseconds <= 86'400'000)) return refused();
  return std::chrono::milliseconds(static_cast<long long>(milliseconds));
}

common::Result<std::optional<std::chrono::milliseconds>> parse_duration_seconds_or_off(std::string_view text) {
  double seconds = -1;
  const bool plain = !text.empty() && ((text[0] >= '0' && text[0] <= '9') || text[0] == '.');
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                         std::chars_format::fixed);
  // Compares the value before any rounding, so "0.0004" does not count as off and is refused
  // below. "-0" fails the plain test although it equals 0.
  if (plain && ec == std::errc() && end == text.data() + text.size() && seconds == 0)
    return std::optional<std::chrono::milliseconds>();
  auto bound = parse_duration_seconds(text);
  if (!bound)
    return common::make_error(fmt::format("'{}' is not 0 or a number of seconds from 0.001 to 86400", text));
  return std::optional(*bound);
}

std::string seconds_text(std::chrono::milliseconds duration) {
  // Whole milliseconds up to a day: the shortest form of the quotient is
  // exactly the decimal with at most three places.
  return common::format_plain(static_cast<double>(duration.count()) / 1000);
}

}  // namespace stormlark
