#pragma once
// Texts of the opt-in storm alerts: the line that sums up the strikes held
// back since the last alert, the round that reports strikes no alert told
// of, the line that says why a round went out late, and the all-clear alert,
// in English, Russian and Latvian. Language codes other than "ru" and "lv"
// get English.

#include "alert_texts.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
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

// What an all-clear vouches for: how far around the centre and for how long.
struct AllClearScope {
  std::optional<double> radius_km;     // the alert circle's radius, when one is set
  double half_width_deg = 0;           // the watched square's half-width, said when no radius is set
  std::chrono::milliseconds quiet{0};  // the quiet time the storm ended after
};

// The alert that tells the storm has passed, naming the distance and the
// quiet time it vouches for. The quiet time is said in whole minutes from one
// minute on, in whole seconds (at least 1) below that, so that a short quiet
// does not read as "0 minutes".
LocalizedMessage all_clear_message(const std::string& lang, const AllClearScope& scope);

// Why a round went out late.
enum class LateReason { ServerAskedToWait, TriesFailed, RateLimit };

// "• Sent 10 min late: the push server asked to wait", for a round that went
// out `late` after its newest strike; minutes rounded down, at least 1.
std::string late_line(const std::string& lang, std::chrono::seconds late, LateReason reason);

// The round that reports strikes no alert has told of: their count and the
// nearest one's distance. Its body is summary_line's line, then the alert's
// closing line.
LocalizedMessage storm_summary_message(const std::string& lang, std::uint64_t strikes, double nearest_km);

}  // namespace stormlark
