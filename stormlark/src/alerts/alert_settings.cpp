#include "alert_settings.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace stormlark {

// ICU's U8_NEXT and U8_APPEND convert between char, bytes and code points
// implicitly inside their expansions.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
std::optional<std::string> alert_language(std::string_view entry) {
  // Decode to code points so every Unicode white space counts, not just ASCII.
  std::vector<UChar32> code_points;
  for (std::int32_t i = 0, length = static_cast<std::int32_t>(entry.size()); i < length;) {
    UChar32 c = 0;
    U8_NEXT(entry.data(), i, length, c);
    code_points.push_back(c);  // ill-formed bytes read as a negative value and never match
  }
  auto is_space = [](UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); };
  auto first = std::find_if_not(code_points.begin(), code_points.end(), is_space);
  auto last = std::find_if_not(code_points.rbegin(), std::make_reverse_iterator(first), is_space).base();

  std::string lowered;
  for (auto it = first; it != last; ++it) {
    if (*it < 0) return std::nullopt;
    const UChar32 lower = u_tolower(*it);
    char buffer[U8_MAX_LENGTH];
    std::int32_t used = 0;
    [[maybe_unused]] UBool error = false;  // cannot happen: the buffer fits any code point
    U8_APPEND(buffer, used, U8_MAX_LENGTH, lower, error);
    lowered.append(buffer, static_cast<std::size_t>(used));
  }
  if (lowered == "en" || lowered == "lv" || lowered == "ru") return lowered;
  return std::nullopt;
}
#pragma GCC diagnostic pop

std::vector<std::string> accepted_languages(const std::vector<std::string>& entries) {
  std::vector<std::string> languages;
  for (const std::string& entry : entries)
    if (auto lang = alert_language(entry)) languages.push_back(std::move(*lang));
  return languages;
}

}  // namespace stormlark
