/*
 * Tests how MqttOutput turns connection changes, strikes, feed events and passing time into MQTT
 * messages and console lines. The fixture gives it a callback that records messages, a console
 * that writes into a pipe, and a StormSpan that the tests drive directly. Events go in first; then
 * step(now) handles what is due and returns the time at which it next has something to do, or
 * time_point::max() when nothing is pending. The tests check both the recorded messages and that
 * returned time, so they can cover hours without sleeping.
 */
#include "mqtt_output.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

using std::chrono::seconds;
using Clock = MqttOutput::Clock;
using Kind = MqttConnectionChange::Kind;

// A fixed instant well past the clock's epoch; the tests give their times as offsets from it.
const Clock::time_point START = Clock::time_point() + std::chrono::hours(1000);
constexpr const char* SHOWN_URL = "mqtt://broker.test";
// The number of entries in entities() in mqtt_payloads.cpp, without the approach ones; adding an
// entity there means changing this number too.
constexpr std::size_t DISCOVERY_MESSAGES = 8;

struct ConsolePipe {
  // O_NONBLOCK lets console_text() read until the pipe is empty: a blocking read would wait
  // forever there, because the write end stays open.
  ConsolePipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
  ~ConsolePipe() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // A copy would close the same two descriptors a second time.
  ConsolePipe(const ConsolePipe&) = delete;
  ConsolePipe& operator=(const ConsolePipe&) = delete;
  int fds[2] = {-1, -1};
};

// An output on a fake clock: what it publishes is recorded, what it says
// is read back from its console, and the time is whatever the test says.
class OutputOnFakeClock : public ::testing::Test {
 protected:
  OutputOnFakeClock() {
    // Set in the constructor's body, when published_ exists too, although it is declared after
    // output_.
    output_.publish_through([this](const MqttMessage& message) {
      published_.push_back(message);
      return true;
    });
  }

  // Drains the pipe, so each call returns just what was written since the one before. The loop
  // ends when read gives -1 on the empty pipe.
  std::string console_text() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(console_pipe_.fds[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

  std::vector<std::string> published_topics() const {
    std::vector<std::string> topics;
    for (const MqttMessage& message : published_) topics.push_back(message.topic);
    return topics;
  }

  // The state payloads since published_ was last cleared, oldest first; the tests use their number
  // to tell whether a step sent a new one.
  std::vector<std::string> states() const {
    std::vector<std::string> payloads;
    for (const MqttMessage& message : published_)
      if (message.topic == "stormlark/t/state") payloads.push_back(message.payload);
    return payloads;
  }

  // The storm span hears of the strike before the output does, so the output sees the storm as
  // already on. The strike's own time is the same in every call; what differs between calls is
  // `now`.
  void strike_at(Clock::time_point now) {
    storm_.on_strike(now);
    StrikeMessage strike;
    strike.time = 1'700'000'000'000'000'000;
    StrikeEvaluation evaluation;
    evaluation.strike_lat = 56.96;
    evaluation.strike_lon = 24.1;
    evaluation.in_area = true;
    evaluation.distance_km = 1.1;
    output_.on_strike(now, strike, evaluation, "Riga");
  }

  // The order of these members matters: the console needs the pipe's write end, and the output
  // needs the storm, the console and the loop, so each is built before its user and destroyed
  // after it.
  ConsolePipe console_pipe_;
  Console console_{console_pipe_.fds[1]};
  RunLoop loop_;
  // The quiet time after the last strike, which the storm test below adds up to find the storm's
  // end.
  StormSpan storm_{seconds(90)};
  MqttOutput output_{WatchedArea{56.95, 24.1, 0.5, std::nullopt}, storm_, mqtt_topics(std::nullopt, "t"), SHOWN_URL,
                     console_, loop_.get_executor()};
  std::vector<MqttMessage> published_;
};

TEST_F(OutputOnFakeClock, EachConnectionGetsTheStatusDiscoveryAndStateAndTheConsoleHearsOfEachChangeOnce) {
  struct Case {
    const char* name;
    std::vector<MqttConnectionChange> changes;
    std::string console;
    int connections;  // each gets status, discovery and state
  };
  const std::string connected = "MQTT connected to mqtt://broker.test, topics under stormlark/t\n";
  const std::string refused =
      "MQTT cannot connect to mqtt://broker.test: Connection Refused: not authorised. Retrying in the background...\n";
  const std::string lost = "MQTT connection to mqtt://broker.test lost: the broker closed the connection. "
                           "Reconnecting in the background...\n";
  const Case cases[] = {
      {"connected", {{Kind::Connected, {}}}, connected, 1},
      {"refused again and again",
       {{Kind::Refused, "Connection Refused: not authorised"}, {Kind::Refused, "Connection Refused: not authorised"}},
       refused,
       0},
      {"connected, lost, connected again",
       {{Kind::Connected, {}}, {Kind::Lost, "the broker closed the connection"}, {Kind::Connected, {}}},
       connected + lost + connected,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    published_.clear();
    // A new output for each case, so that what one case did to the connection cannot silence or
    // add a console line in the next. The console is shared, but console_text() empties it every
    // time.
    MqttOutput output(WatchedArea{56.95, 24.1, 0.5, std::nullopt}, storm_, mqtt_topics(std::nullopt, "t"), SHOWN_URL,
                      console_, loop_.get_executor());
    output.publish_through([this](const MqttMessage& message) {
      published_.push_back(message);
      return true;
    });
    for (const MqttConnectionChange& change : c.changes) output.on_connection_change(change);
    // One step after all the changes: even so, connected, lost, connected must yield two full sets
    // of messages, not one merged set.
    ASSERT_TRUE(output.step(START));
    EXPECT_EQ(console_text(), c.console);
    const auto each = static_cast<std::size_t>(c.connections);
    ASSERT_EQ(published_.size(), each * (2 + DISCOVERY_MESSAGES));
    for (std::size_t i = 0; i < each; ++i) {
      // A set is the status, 8 discovery messages and the state, 10 in all: the second
      // connection's status is at index 10 and its state at 19.
      const std::size_t first = i * (2 + DISCOVERY_MESSAGES);
      EXPECT_EQ(published_[first].topic, "stormlark/t/status");
      EXPECT_EQ(published_[first].payload, "online");
      EXPECT_TRUE(published_[first].retain);
      EXPECT_EQ(published_[first + 1 + DISCOVERY_MESSAGES].topic, "stormlark/t/state");
    }
  }
}

// The state goes out when it changes (a strike, a count as strikes age, the
// storm's end), at most once a second and never on a fixed period.
TEST_F(OutputOnFakeClock, TheStateGoesOutWhenItChangesAtMostOnceASecond) {
  // The storm's end further down depends on this: quiet with the feed down does not end a storm,
  // as the last test shows.
  storm_.on_feed_up(START);
  output_.on_connection_change({Kind::Connected, {}});
  EXPECT_EQ(output_.step(START).value(), Clock::time_point::max()) << "nothing will change by itself";
  ASSERT_EQ(states().size(), 1u) << "the connection's own";
  EXPECT_EQ(output_.step(START + seconds(60)).value(), Clock::time_point::max());
  EXPECT_EQ(states().size(), 1u) << "no period";

  // A storm of strikes, four in the same second: the strike messages go at
  // once, the state once the second has passed.
  published_.clear();
  // The last state went out at START, 100 seconds earlier, so the first strike's state need not
  // wait.
  const Clock::time_point storm = START + seconds(100);
  for (int i = 0; i < 4; ++i) {
    strike_at(storm + std::chrono::milliseconds(250 * i));
    output_.step(storm + std::chrono::milliseconds(250 * i)).value();
  }
  // The first strike's state leaves at once and starts the one-second wait; the strikes at 250,
  // 500 and 750 ms change the state again, but it is held back.
  EXPECT_EQ(published_topics(), (std::vector<std::string>{"stormlark/t/strike", "stormlark/t/state",
                                                          "stormlark/t/strike", "stormlark/t/strike",
                                                          "stormlark/t/strike"}));
  // The state held back is due one second after the one sent with the first strike, not after the
  // latest strike.
  EXPECT_EQ(output_.step(storm + std::chrono::milliseconds(800)).value(), storm + seconds(1));
  EXPECT_EQ(output_.step(storm + seconds(1)).value(), storm + RECENT_WINDOW)
      << "then nothing until the strikes leave the 10-minute count";
  ASSERT_EQ(states().size(), 2u);
  EXPECT_NE(states()[1].find("\"strikes_10min\":4"), std::string::npos) << states()[1];

  // The quiet time (90 s) is over, but only a frame after it ends the storm.
  const Clock::time_point end = storm + std::chrono::milliseconds(750) + seconds(90);
  // Passing the end of the quiet time neither publishes a state nor changes the next time to wake.
  EXPECT_EQ(output_.step(end).value(), storm + RECENT_WINDOW);
  EXPECT_EQ(states().size(), 2u);
  storm_.on_frame(end + seconds(1));
  // Closing the storm changes the span alone; the step after it notices the change and publishes
  // the state.
  ASSERT_TRUE(storm_.close_if_over(end + seconds(1)));
  output_.step(end + seconds(1)).value();
  ASSERT_EQ(states().size(), 3u);
  EXPECT_NE(states()[2].find("\"storm_nearby\":false"), std::string::npos);

  // The counts age by themselves.
  EXPECT_EQ(output_.step(storm + RECENT_WINDOW).value(), storm + LONG_WINDOW);
  // The strikes are spread over 750 ms, yet they leave the count together, at the window's end
  // measured from the first.
  EXPECT_NE(states().back().find("\"strikes_10min\":0,\"strikes_30min\":4"), std::string::npos) << states().back();
  EXPECT_EQ(output_.step(storm + LONG_WINDOW).value(), Clock::time_point::max());
  EXPECT_NE(states().back().find("\"strikes_30min\":0"), std::string::npos) << states().back();
}

// Feed tells "no data" from "no storm": on while frames come, off when the
// feed is down or has sent nothing for a minute. Frames are noted about
// once a second, so the feed's reader reads no clock for the others.
TEST_F(OutputOnFakeClock, FeedIsOnWhileFramesComeAndOffAMinuteAfterTheLastOrWhenTheFeedGoesDown) {
  output_.on_connection_change({Kind::Connected, {}});
  output_.step(START).value();
  EXPECT_NE(states().back().find("\"feed\":false"), std::string::npos);

  // The state sent at START holds back the one with the feed on, so it goes out a second later.
  output_.feed_up(START);
  EXPECT_EQ(output_.step(START).value(), START + FEED_NOTE_SPACING);
  EXPECT_FALSE(output_.wants_frame()) << "the subscription itself counts as the first frame";
  // wants_frame() takes no time, so it is this step that makes it true again once the spacing has
  // passed.
  output_.step(START + FEED_NOTE_SPACING).value();
  EXPECT_NE(states().back().find("\"feed\":true"), std::string::npos) << "a second after the last state";
  ASSERT_TRUE(output_.wants_frame());
  output_.on_frame(START + seconds(2));
  EXPECT_FALSE(output_.wants_frame()) << "the frames of the next second are not noted";
  EXPECT_EQ(output_.step(START + seconds(2)).value(), START + seconds(3));

  // Silence: off a minute after the last frame noted, and on again with
  // the next one.
  output_.step(START + seconds(3)).value();
  // The last frame noted came at 2 s, so the feed counts as on until 62 s; at 61 s the step
  // returns that moment.
  EXPECT_EQ(output_.step(START + seconds(61)).value(), START + seconds(62));
  EXPECT_NE(states().back().find("\"feed\":true"), std::string::npos);
  output_.step(START + seconds(62)).value();
  EXPECT_NE(states().back().find("\"feed\":false"), std::string::npos);
  ASSERT_TRUE(output_.wants_frame());
  output_.on_frame(START + seconds(90));
  output_.step(START + seconds(90)).value();
  EXPECT_NE(states().back().find("\"feed\":true"), std::string::npos);

  // Takes effect without a step: no frame is wanted until the feed is up again, though the state
  // saying so still waits for the next step.
  output_.feed_down();
  EXPECT_FALSE(output_.wants_frame());
  output_.step(START + seconds(92)).value();
  EXPECT_NE(states().back().find("\"feed\":false"), std::string::npos);
}

TEST_F(OutputOnFakeClock, WithTheFeedDownTheStormStaysOnAndNothingIsPublishedWithoutAConnection) {
  storm_.on_feed_up(START);
  strike_at(START);
  // The strike still reaches the callback; it is the state that waits for a connection, and no
  // time to wake is set for it.
  EXPECT_EQ(output_.step(START).value(), Clock::time_point::max()) << "not connected: nothing to publish to";
  EXPECT_TRUE(published_.size() == 1u && published_[0].topic == "stormlark/t/strike");
  storm_.on_feed_down();
  output_.on_connection_change({Kind::Connected, {}});
  // Two hours is far beyond the 90 seconds of quiet, so only the feed being down keeps the storm
  // on.
  output_.step(START + std::chrono::hours(2)).value();
  EXPECT_NE(states().back().find("\"storm_nearby\":true"), std::string::npos)
      << "quiet while the feed is down proves nothing";
}

}  // namespace
}  // namespace stormlark
