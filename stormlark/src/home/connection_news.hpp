#pragma once
// Which changes of the MQTT connection the console tells: each change of
// kind or reason once, and for a broker that keeps dropping the connection
// one summary a minute at most instead of two lines a second. Pure, over a
// clock the caller passes in.

#include "mqtt_client.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace stormlark {

// A drop within this long of the last one told is counted, not told.
inline constexpr std::chrono::minutes DROP_SUMMARY_INTERVAL{1};

struct DropSummary {
  std::uint64_t drops = 0;
  std::string last_reason;
};

class ConnectionNews {
 public:
  using Clock = std::chrono::steady_clock;

  // Whether `change`, come at `now`, gets its own line.
  bool tell(const MqttConnectionChange& change, Clock::time_point now);

  // The summary of the drops not told, once the minute since the last drop
  // told has passed by `now`; after it, whether the connection is up again,
  // which the summary does not say.
  struct Due {
    std::optional<DropSummary> summary;
    bool connected_since = false;
  };
  Due due(Clock::time_point now);
  // When due() next has something to give.
  std::optional<Clock::time_point> next_due() const;

 private:
  std::optional<MqttConnectionChange::Kind> told_kind_;
  std::string told_reason_;
  std::optional<Clock::time_point> drop_told_at_;
  DropSummary untold_;
  std::optional<MqttConnectionChange::Kind> latest_kind_;
};

}  // namespace stormlark
