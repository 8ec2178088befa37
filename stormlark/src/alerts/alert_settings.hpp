#pragma once
// What every alert needs from the command line, read once at start-up: the
// languages, the push topic and priority, and the alert policy's settings.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stormlark {

struct AlertSettings {
  // The accepted --lang entries, normalised, in command-line order; a
  // repeated entry is sent twice.
  std::vector<std::string> languages;
  std::string ntfy_topic;
  std::int32_t priority = 3;
  bool detector_fetch = false;
  // The opt-in alert policy.
  std::optional<std::chrono::milliseconds> cooldown;
  std::optional<double> all_clear_minutes;
};

// A --lang entry trimmed of Unicode white space and lower-cased, when that is
// exactly "en", "lv" or "ru".
std::optional<std::string> alert_language(std::string_view entry);

// The entries that alert_language accepts, normalised, in order.
std::vector<std::string> accepted_languages(const std::vector<std::string>& entries);

}  // namespace stormlark
