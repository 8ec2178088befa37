/*
 * Turns strikes, feed events and connection changes into MQTT messages and console lines. Most
 * event methods only record what happened and cancel wake_, the timer run() waits on; step() then
 * writes the lines, publishes what is due and gives the time of the next look. A strike's own
 * message does not wait for that and goes out from on_strike(). The members are shared without
 * locks, so the calls belong on the loop that runs run(). publish_ has to be set, by attach() or
 * publish_through(), before anything is published.
 */
#include "mqtt_output.hpp"

#include "bearing.hpp"
#include "program_version.hpp"

#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace stormlark {

namespace {

// Serves twice: as this output's own status and as the payload on_message() looks for in Home
// Assistant's.
constexpr const char* ONLINE = "online";
constexpr const char* OFFLINE = "offline";

}  // namespace

// discovery_ is built from the member topics_, since the parameter has been moved from by then;
// this relies on topics_ being declared before discovery_ in the class. The area is copied, but
// the storm and the console are held by reference and must outlive the output.
MqttOutput::MqttOutput(const WatchedArea& area, const StormSpan& storm, MqttTopics topics, std::string shown_url, Console& console,
                       RunLoop::executor_type executor)
    : area_(area),
      topics_(std::move(topics)),
      shown_url_(std::move(shown_url)),
      console_(console),
      discovery_(discovery_messages(topics_, PROGRAM_VERSION)),
      storm_(storm),
      wake_(executor, LoopTimer::time_point::max()) {}

// publish_ holds a plain pointer to the client that client_ owns, so the two are set together and
// must change together.
void MqttOutput::attach(std::unique_ptr<MqttClient> client) {
  client_ = std::move(client);
  publish_ = [client = client_.get()](const MqttMessage& message) { return client->publish(message); };
}

void MqttOutput::on_strike(Clock::time_point now, const StrikeMessage& strike, const StrikeEvaluation& evaluation,
                           const std::optional<std::string>& place) {
  StrikeFacts facts;
  facts.time_ns = strike.time;
  facts.lat = evaluation.strike_lat;
  facts.lon = evaluation.strike_lon;
  // A strike without a distance goes into both the message and the history as 0 km. The bearing is
  // reckoned from the current centre, which move_centre() may have changed since the last strike.
  facts.distance_km = evaluation.distance_km.value_or(0);
  facts.bearing_deg =
      initial_bearing_deg(area_.center_lat, area_.center_lon, evaluation.strike_lat, evaluation.strike_lon);
  facts.place = place;
  facts.delay = strike.delay;
  history_.on_strike(now, {facts.time_ns, facts.distance_km, facts.bearing_deg});
  publish_({topics_.strike, strike_payload(facts), false, MqttDelivery::Droppable});
  wake_.cancel();  // the state has changed
}

void MqttOutput::on_connection_change(const MqttConnectionChange& change) {
  changes_.push_back(change);
  wake_.cancel();
}

// Counting `now` as a frame gives the feed its full quiet time to deliver. Connected at second 0
// with no frame coming, it has a frame asked for from second 1 and is shown as off at second 60.
void MqttOutput::feed_up(Clock::time_point now) {
  feed_up_ = true;
  last_frame_ = now;  // subscribed: the frames are on their way
  frame_wanted_ = false;
  wake_.cancel();
}

// last_frame_ may keep its old value, because state_at() and step() look at it only while feed_up_
// is set.
void MqttOutput::feed_down() {
  feed_up_ = false;
  frame_wanted_ = false;
  wake_.cancel();
}

void MqttOutput::on_frame(Clock::time_point now) {
  last_frame_ = now;
  frame_wanted_ = false;
  // run() looks again: the Feed entity may be on again, and the next frame
  // is to be noted a second from now.
  wake_.cancel();
}

// on_message() also judges by this list which configurations are stale, so one missing from it
// would be cleared when the broker sends it. The tracker is held by pointer and must outlive the
// output.
void MqttOutput::follow_approach(const StormTracker& tracker) {
  tracker_ = &tracker;
  discovery_ = discovery_messages(topics_, PROGRAM_VERSION, true);
}

HomeState MqttOutput::state_at(Clock::time_point now) const {
  HomeState state = history_.state(now, storm_.active_at(now));
  state.feed = feed_up_ && last_frame_ && now < *last_frame_ + FEED_QUIET_OFF;
  if (centre_topic_) state.centre = HomeState::Centre{area_.center_lat, area_.center_lon};
  if (tracker_) {
    state.tracking = true;
    const auto& coming = tracker_->nearest_coming();
    // The tracker's times are nanoseconds since the epoch, unlike `now`, so their age is taken
    // from the wall clock. The arrival time is on the same scale: an eta_s of 90 adds
    // 90,000,000,000 to time_ns.
    const auto wall_now = std::chrono::system_clock::now().time_since_epoch();
    const auto looked_at = std::chrono::nanoseconds(tracker_->now_ns());
    if (coming && wall_now - looked_at < APPROACH_SHOWN_FOR)
      state.approaching = ApproachingCell{coming->distance_km, coming->bearing_deg, coming->speed_kmh,
                                          coming->heading_deg,
                                          coming->time_ns + static_cast<std::int64_t>(coming->eta_s * 1e9)};
  }
  return state;
}

std::vector<std::string> MqttOutput::listened_topics() const {
  std::vector<std::string> topics{home_assistant_status_topic(), discovery_filter(topics_.device_id)};
  if (centre_topic_) topics.push_back(*centre_topic_);
  if (topics_.legacy_device_id) topics.push_back(discovery_filter(*topics_.legacy_device_id));
  return topics;
}

void MqttOutput::on_refused(const MqttRefusedMessage& refusal) {
  refusals_.push_back(fmt::format("MQTT broker {} refused a message on {}: {} (0x{:02x})\n", shown_url_, refusal.topic,
                                  refusal.reason, refusal.reason_code));
  wake_.cancel();
}

void MqttOutput::on_message(const MqttMessage& message) {
  // A position goes straight to its handler without waking run(); one that comes before
  // follow_centre() has set the handler is dropped.
  if (centre_topic_ && message.topic == *centre_topic_) {
    if (on_centre_) on_centre_(message);
    return;
  }
  if (message.topic == home_assistant_status_topic()) {
    if (message.payload != ONLINE) return;
    rediscover_ = true;
  } else {
    // Only the filters of this device's configurations are listened to;
    // an empty one is a configuration already cleared.
    if (message.payload.empty()) return;
    // Compared by topic alone: an outdated payload on a current topic is not cleared here, since
    // publishing the discovery replaces it. Configurations under the legacy id are not in the list
    // and so count as stale.
    const bool current = std::any_of(discovery_.begin(), discovery_.end(),
                                     [&message](const MqttMessage& config) { return config.topic == message.topic; });
    if (current) return;
    stale_configs_.push_back(message.topic);
  }
  wake_.cancel();
}

// step() compares the next payload with the one kept here to tell whether the state has changed,
// and measures the spacing from the time kept with it.
void MqttOutput::publish_state(Clock::time_point now, std::string payload) {
  published_state_ = std::move(payload);
  published_state_at_ = now;
  publish_({topics_.state, published_state_, true, MqttDelivery::Latest});
}

void MqttOutput::publish_state(Clock::time_point now) { publish_state(now, state_payload(state_at(now))); }

// Skips both the comparison and the spacing in step(), so a reconnection within a second of the
// last state still sends everything.
void MqttOutput::publish_on_connect(Clock::time_point now) {
  publish_({topics_.status, ONLINE, true});
  for (const MqttMessage& message : discovery_) publish_(message);
  publish_state(now);
}

// Goes to client_ itself and not through publish_, so it needs attach(); publish_through() alone
// is not enough.
LoopAwaitable<void> MqttOutput::say_goodbye(std::chrono::steady_clock::time_point deadline) {
  return client_->say_goodbye({topics_.status, OFFLINE, true}, deadline);
}

std::string MqttOutput::connection_line(const MqttConnectionChange& change) const {
  switch (change.kind) {
    case MqttConnectionChange::Kind::Connected:
      return fmt::format("MQTT connected to {}, topics under {}\n", shown_url_, topics_.base);
    case MqttConnectionChange::Kind::Lost:
      return fmt::format("MQTT connection to {} lost: {}. Reconnecting in the background...\n", shown_url_,
                         change.reason);
    case MqttConnectionChange::Kind::Refused:
      return fmt::format("MQTT cannot connect to {}: {}. Retrying in the background...\n", shown_url_,
                         change.reason);
  }
  return {};
}

common::Result<MqttOutput::Clock::time_point> MqttOutput::step(Clock::time_point now) {
  while (!changes_.empty()) {
    const MqttConnectionChange change = std::move(changes_.front());
    changes_.pop_front();
    connected_ = change.kind == MqttConnectionChange::Kind::Connected;
    // Publishing comes before news_.tell() and does not depend on it: a change that gets no
    // console line still gets its messages.
    if (connected_) publish_on_connect(now);
    if (!news_.tell(change, now)) continue;
    if (auto written = console_.write_apart(connection_line(change)); !written) return written.error();
  }
  for (; !refusals_.empty(); refusals_.pop_front())
    if (auto written = console_.write_apart(refusals_.front()); !written) return written.error();
  // Home Assistant has started again: it forgets what was not retained, and
  // a broker without persistence has lost the retained discovery too.
  if (rediscover_ && connected_) {
    for (const MqttMessage& message : discovery_) publish_(message);
    publish_state(now);
  }
  // Reset without a connection too, because publish_on_connect() sends the discovery and the state
  // anyway.
  rediscover_ = false;
  // An empty retained payload makes the broker remove the message it retains on that topic.
  if (connected_)
    for (const std::string& topic : stale_configs_) publish_({topic, "", true});
  stale_configs_.clear();
  if (const ConnectionNews::Due due = news_.due(now); due.summary) {
    std::string lines = fmt::format(
        "MQTT connection to {} dropped {} times in the last minute (last: {}). Retrying in the background...\n",
        shown_url_, due.summary->drops, due.summary->last_reason);
    // The summary ends with "Retrying", so a connection that has come back since is told of in the
    // same write.
    if (due.connected_since) lines += connection_line({MqttConnectionChange::Kind::Connected, {}});
    if (auto written = console_.write_apart(lines); !written) return written.error();
  }
  // From here on `next` only moves earlier, to the soonest of the times at which something may be
  // due. If it stays at max(), run() sleeps until an event cancels the timer.
  Clock::time_point next = news_.next_due().value_or(Clock::time_point::max());
  // The feed: a frame noted about once a second while they come, and the
  // Feed entity off a minute after the last one.
  if (feed_up_ && last_frame_) {
    const Clock::time_point note_at = *last_frame_ + FEED_NOTE_SPACING;
    if (now >= note_at)
      frame_wanted_ = true;
    else
      next = std::min(next, note_at);
    // Once the quiet time is over no deadline is added: a time already past would end each wait at
    // once and keep run() spinning.
    if (now < *last_frame_ + FEED_QUIET_OFF) next = std::min(next, *last_frame_ + FEED_QUIET_OFF);
  }
  // Only a connected client can take the state; a new connection gets the
  // current one at once.
  if (!connected_) return next;
  next = std::min(next, history_.next_change(now).value_or(Clock::time_point::max()));
  if (std::string payload = state_payload(state_at(now)); payload != published_state_) {
    // A state sent at 10.0 s and changed at 10.3 s is looked at again at 11.0 s. The payload is
    // built afresh then, so the changes in between go out as one state, or not at all if they
    // cancel out.
    const Clock::time_point allowed = published_state_at_ ? *published_state_at_ + STATE_SPACING : now;
    if (now >= allowed)
      publish_state(now, std::move(payload));
    else
      next = std::min(next, allowed);
  }
  return next;
}

// A timer that expires and one that is cancelled both lead to the next step(); redirect_error
// keeps the cancellation from being thrown. step() does not suspend, so no other task on a
// single-threaded loop can cancel between the look and the wait, when the cancel would have no
// effect.
LoopAwaitable<common::Result<void>> MqttOutput::run() {
  for (;;) {
    const common::Result<Clock::time_point> due = step(Clock::now());
    if (!due) co_return due.error();
    wake_.expires_at(*due);
    boost::system::error_code cancelled;
    co_await wake_.async_wait(boost::asio::redirect_error(use_loop_awaitable, cancelled));
  }
}

common::Result<std::unique_ptr<MqttOutput>> make_mqtt_output(const WatchedArea& area, const StormSpan& storm,
                                                              const std::string& ntfy_topic,
                                                              const MqttSettings& settings,
                                                              const common::RootStore& roots, Console& console,
                                                              RunLoop::executor_type executor) {
  std::unique_ptr<BrokerTls> tls;
  if (settings.broker.tls) {
    auto made = BrokerTls::make(roots, settings.broker.host);
    if (!made) return made.error().wrapped("setting up TLS for the MQTT broker");
    tls = std::move(*made);
  }
  MqttTopics topics = mqtt_topics(settings.prefix, ntfy_topic);
  // Built before `topics` is moved into the output below.
  MqttMessage will{topics.status, OFFLINE, true};
  // Its lines come whenever the connection changes, between status lines.
  console.track_open_line();
  auto output = std::make_unique<MqttOutput>(area, storm, std::move(topics), settings.broker.shown_url, console, executor);
  // Has to come before listened_topics() is read for the client, or the centre's topic would be
  // missing from its list.
  if (settings.centre_topic) output->listen_for_centre(*settings.centre_topic);
  // The callbacks hold a plain pointer to the output, so the output is made first and the client
  // attached afterwards. The pointer stays good on return, as moving the unique_ptr does not move
  // the object.
  auto client = MqttClient::create(
      settings.broker, std::move(tls), std::move(will), executor,
      [sink = output.get()](const MqttConnectionChange& change) { sink->on_connection_change(change); },
      {output->listened_topics(), [sink = output.get()](const MqttMessage& message) { sink->on_message(message); }},
      [sink = output.get()](const MqttRefusedMessage& refusal) { sink->on_refused(refusal); });
  if (!client) return client.error();
  output->attach(std::move(*client));
  return output;
}

}  // namespace stormlark
