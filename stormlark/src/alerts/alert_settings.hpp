#pragma once
// What every alert needs, read once at start-up: from the command line the
// languages, the push topic and priority and the alert policy's settings;
// from the deployment settings where pushes, lookups and map links go.

#include "push.hpp"
#include "storm_tracker.hpp"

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
  // What an all-clear vouches for: the circle, or else the square.
  std::optional<double> radius_km;
  double half_width_deg = 0;
  // The push server (STORMLARK_NTFY_URL, STORMLARK_NTFY_TOKEN).
  PushServer push_server;
  // The geocoder's and the weather map's base URLs.
  std::string geocoder_url;
  std::string weather_url;
  // Warnings of storm cells on their way (--approach), when asked for.
  std::optional<TrackerSettings> approach;
};

// A --lang entry trimmed of Unicode white space and lower-cased, when that is
// exactly "en", "lv" or "ru".
std::optional<std::string> alert_language(std::string_view entry);

// The entries that alert_language accepts, normalised, in order.
std::vector<std::string> accepted_languages(const std::vector<std::string>& entries);

}  // namespace stormlark
