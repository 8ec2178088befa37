#pragma once
// What the notifier keeps of a storm across a restart, as its parts hand it
// over and take it up again: the running storm with the alert policy's
// rules, each language's strikes not told yet and its rounds not sent, the
// last strike inside, and the seconds the home-automation counts go by.
// Times are the loop's steady clock; the state file turns them into wall
// clock and back (state_file_text.hpp).

#include "alert_policy.hpp"
#include "delivery_lanes.hpp"
#include "strike_history.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stormlark {

struct KeptStrike {
  std::int64_t time_ns = 0;  // the feed's strike time
  double distance_km = 0;
  double bearing_deg = 0;
  std::optional<std::string> place;  // when it was known
};

struct KeptLanguage {
  std::string language;
  LaneMemory lane;
};

struct StormRecord {
  std::optional<PolicyMemory> storm;  // none while no storm runs
  std::vector<KeptLanguage> languages;
  std::optional<KeptStrike> last_strike;
  std::vector<CountedSecond> seconds;  // with the MQTT output only
  // Where the centre was, when it follows the user.
  struct Centre {
    double lat = 0;
    double lon = 0;
  };
  std::optional<Centre> centre;
};

}  // namespace stormlark
