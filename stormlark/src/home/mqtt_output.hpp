#pragma once
// The notifier's home-automation output: every strike inside the area, a
// retained state of the storm, the notifier's own status with a last will,
// and Home Assistant discovery, published to an MQTT broker
// (STORMLARK_MQTT_URL). None of it exists without that setting.
//
// MQTT trouble never stops the notifier and never holds the feed: the
// client reconnects in the background, messages are dropped while it is
// not connected, and a new connection gets the status, the discovery and
// the state again. The console gets one line per change of the connection
// (connected, lost, refused), not one per retry, each on a line of its own.

#include "console.hpp"
#include "evaluation.hpp"
#include "mqtt_client.hpp"
#include "mqtt_payloads.hpp"
#include "mqtt_settings.hpp"
#include "mqtt_topics.hpp"
#include "run_loop.hpp"
#include "storm_span.hpp"
#include "strike_history.hpp"
#include "strike_message.hpp"

#include "common/error.hpp"
#include "common/root_store.hpp"


#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stormlark {

// The state goes out this often besides after every strike, so the counts
// fall as strikes age.
inline constexpr std::chrono::minutes STATE_INTERVAL{1};

class MqttOutput {
 public:
  // `storm` is the storm's one record, kept by the alert policy.
  MqttOutput(const WatchedArea& area, const StormSpan& storm, MqttTopics topics, std::string shown_url, Console& console,
             RunLoop::executor_type executor);

  // A strike inside the area, as the notifier decided it; `place` when known.
  void on_strike(const StrikeMessage& strike, const StrikeEvaluation& evaluation,
                 const std::optional<std::string>& place);
  // The storm's record has moved without a strike (the feed went up or
  // down): its end is looked at again.
  void storm_moved() { wake_.cancel(); }

  // Called by the client on the loop.
  void on_connection_change(const MqttConnectionChange& change);

  // The console lines and the re-publishing for connection changes, and
  // the state once a minute and when the storm ends; forever. Fails only
  // when the console cannot be written.
  LoopAwaitable<common::Result<void>> run();

  void attach(std::unique_ptr<MqttClient> client) { client_ = std::move(client); }
  MqttClient& client() { return *client_; }

 private:
  void publish_state(StrikeHistory::Clock::time_point now);
  void publish_on_connect();
  std::string connection_line(const MqttConnectionChange& change) const;

  WatchedArea area_;
  MqttTopics topics_;
  std::string shown_url_;
  Console& console_;
  std::vector<MqttMessage> discovery_;
  const StormSpan& storm_;
  StrikeHistory history_;
  std::unique_ptr<MqttClient> client_;
  std::deque<MqttConnectionChange> changes_;
  std::optional<MqttConnectionChange::Kind> last_told_;
  // The storm's end still to be published, if one is coming.
  std::optional<StrikeHistory::Clock::time_point> storm_end_;
  // Cancelled to make run() look again.
  LoopTimer wake_;
};

// Makes the output for `settings`, with its TLS context from `roots` for
// mqtts. The driver runs its task and its client's among its own.
// `ntfy_topic` names the default topic base.
common::Result<std::unique_ptr<MqttOutput>> make_mqtt_output(const WatchedArea& area, const StormSpan& storm,
                                                              const std::string& ntfy_topic,
                                                              const MqttSettings& settings,
                                                              const common::RootStore& roots, Console& console,
                                                              RunLoop::executor_type executor);

}  // namespace stormlark
