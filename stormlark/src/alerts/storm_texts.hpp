#pragma once
// Texts of the opt-in storm alerts: the line that sums up the strikes held
// back since the last alert, and the all-clear alert, in English, Russian
// and Latvian. Language codes other than "ru" and "lv" get English.

#include "alert_texts.hpp"

#include <cstdint>
#include <string>

namespace stormlark {

// CLDR plural category of `n` in the language ("zero", "one", "two", "few",
// "many" or "other"), as ICU's cardinal rules give it; "other" if ICU has
// no rules to give.
std::string plural_category(const std::string& lang, double n);

// "• Since the last alert: 5 strikes, nearest 3.20 km away", or the same
// in Russian or Latvian. `strikes` counts every strike inside
// the area since the last alert, this one included; `nearest_km` is the
// nearest of them.
std::string summary_line(const std::string& lang, std::uint64_t strikes, double nearest_km);

// `body` with `line` as a line of its own just before the body's last line,
// the closing line of an alert. A line break that ends the body does not
// start a further line, so the closing line is still the one it ends. A body
// of a single line gets `line` above it; an empty body becomes `line`
// alone; an empty `line` leaves the body as it is.
std::string with_summary_line(const std::string& body, const std::string& line);

// The alert that tells the storm has passed: `minutes` (possibly fractional)
// without a strike inside the area.
LocalizedMessage all_clear_message(const std::string& lang, double minutes);

}  // namespace stormlark
