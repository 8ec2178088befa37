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
// (connected, lost, refused, or the reason), not one per retry, each on a
// line of its own; a broker that keeps dropping the connection gets one
// summary line a minute (connection_news.hpp). A message the broker refuses
// gets a line for its topic and reason, once per connection.

#include "connection_news.hpp"
#include "console.hpp"
#include "evaluation.hpp"
#include "mqtt_client.hpp"
#include "mqtt_payloads.hpp"
#include "mqtt_settings.hpp"
#include "mqtt_topics.hpp"
#include "run_loop.hpp"
#include "storm_span.hpp"
#include "storm_tracker.hpp"
#include "strike_history.hpp"
#include "strike_message.hpp"

#include "common/error.hpp"
#include "common/root_store.hpp"


#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stormlark {

// The state goes out when something in it changes (a strike, a count as
// strikes age, the storm's end), never more often than this: a storm of a
// hundred strikes a second is one state a second for Home Assistant's
// recorder, not a hundred.
inline constexpr std::chrono::seconds STATE_SPACING{1};
// The Feed entity turns off when the feed is disconnected or has delivered
// no frame for this long.
inline constexpr std::chrono::seconds FEED_QUIET_OFF{60};
// How often a frame's arrival is noted while frames come: the feed's reader
// reads no clock for the others.
inline constexpr std::chrono::seconds FEED_NOTE_SPACING{1};
// An approaching cell the tracker has not looked at for this long (no strike
// within its range since) is no longer shown.
inline constexpr std::chrono::minutes APPROACH_SHOWN_FOR{10};

class MqttOutput {
 public:
  // `storm` is the storm's one record, kept by the alert policy.
  MqttOutput(const WatchedArea& area, const StormSpan& storm, MqttTopics topics, std::string shown_url, Console& console,
             RunLoop::executor_type executor);

  using Clock = StrikeHistory::Clock;
  // Where the messages go: the client once attached, or a test's record.
  using PublishMessage = std::function<bool(const MqttMessage&)>;

  // A strike inside the area at `now`, as the notifier decided it; `place`
  // when known.
  void on_strike(Clock::time_point now, const StrikeMessage& strike, const StrikeEvaluation& evaluation,
                 const std::optional<std::string>& place);
  // The storm's record has changed without a strike (the feed went up or
  // down, or the storm ended with a frame after its quiet time): the state
  // is published again if the storm's end did change it.
  void storm_moved() { wake_.cancel(); }

  // The feed is connected and subscribed / has gone away.
  void feed_up(Clock::time_point now);
  void feed_down();
  // Whether the next frame's arrival is to be noted (on_frame); asked by
  // the feed's reader for every frame.
  bool wants_frame() const { return frame_wanted_; }
  void on_frame(Clock::time_point now);

  // Called by the client on the loop.
  void on_connection_change(const MqttConnectionChange& change);
  // A message on a topic the output listens to (listened_topics): Home
  // Assistant's status, whose "online" (Home Assistant has started) asks
  // for the discovery again; or a retained entity configuration of this
  // device (or of its id in earlier versions) that is not current, which
  // is cleared, so that Home Assistant shows no entity or device twice.
  void on_message(const MqttMessage& message);
  std::vector<std::string> listened_topics() const;
  // A message the broker would not take: one console line (the client
  // tells of each topic and reason once per connection).
  void on_refused(const MqttRefusedMessage& refusal);

  // The console lines and the re-publishing for connection changes, and
  // the state whenever it changes; forever. Fails only when the console
  // cannot be written.
  LoopAwaitable<common::Result<void>> run();

  // One look of run()'s at `now`: what the connection changes told so far
  // call for, and the state if it has changed and the spacing allows; gives
  // when to look next (time_point::max() when nothing is due).
  common::Result<Clock::time_point> step(Clock::time_point now);

  // For an orderly stop: "offline" as the status, then a clean DISCONNECT,
  // within `deadline`.
  LoopAwaitable<void> say_goodbye(std::chrono::steady_clock::time_point deadline);

  // The topic whose positions move the centre (STORMLARK_MQTT_CENTER_TOPIC):
  // listened to from the first connection on (so before the client is
  // made), its messages handed to `on_centre` once it is set; the state
  // then carries the current centre.
  void listen_for_centre(std::string topic) { centre_topic_ = std::move(topic); }
  void follow_centre(std::function<void(const MqttMessage&)> on_centre) { on_centre_ = std::move(on_centre); }
  // Whether the broker has accepted the connection (as the output was last
  // told).
  bool connected() const { return connected_; }
  // The centre has moved: bearings and the state go by the new one.
  void move_centre(const WatchedArea& area) {
    area_ = area;
    wake_.cancel();
  }

  // With approach warnings: the tracker whose nearest coming cell the state
  // and the discovery show. Before the client first connects.
  void follow_approach(const StormTracker& tracker);

  // The strikes the state counts, for a later run to take up (before the
  // client first connects).
  const StrikeHistory& history() const { return history_; }
  void resume(const std::optional<LastStrike>& last, const std::vector<CountedSecond>& seconds) {
    history_.resume(last, seconds);
  }

  void attach(std::unique_ptr<MqttClient> client);
  void publish_through(PublishMessage publish) { publish_ = std::move(publish); }
  MqttClient& client() { return *client_; }

 private:
  void publish_state(Clock::time_point now);
  void publish_state(Clock::time_point now, std::string payload);
  HomeState state_at(Clock::time_point now) const;
  void publish_on_connect(Clock::time_point now);
  std::string connection_line(const MqttConnectionChange& change) const;

  WatchedArea area_;
  MqttTopics topics_;
  std::string shown_url_;
  Console& console_;
  std::vector<MqttMessage> discovery_;
  const StormSpan& storm_;
  const StormTracker* tracker_ = nullptr;
  std::optional<std::string> centre_topic_;
  std::function<void(const MqttMessage&)> on_centre_;
  StrikeHistory history_;
  std::unique_ptr<MqttClient> client_;
  PublishMessage publish_;
  std::deque<MqttConnectionChange> changes_;
  std::deque<std::string> refusals_;  // console lines not yet written
  ConnectionNews news_;
  bool connected_ = false;
  bool rediscover_ = false;
  std::vector<std::string> stale_configs_;  // to be cleared
  bool feed_up_ = false;
  std::optional<Clock::time_point> last_frame_;
  bool frame_wanted_ = false;
  // The state last published on this connection, and when.
  std::string published_state_;
  std::optional<Clock::time_point> published_state_at_;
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
