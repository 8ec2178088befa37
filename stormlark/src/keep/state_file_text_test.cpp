/*
 * Takes a storm through a stop and a restart: a policy, delivery lanes and a strike history build
 * up state, which is written as text, read back, and resumed by a new policy and history that must
 * go on with the same cooldown and counts. Two made-up clocks stand for the two runs. They agree
 * on wall time but not on steady time, so a moment carried over without conversion would show as a
 * wrong result. Further tests cover quiet time across a stop, texts that must be refused, and when
 * a kept storm is over. No file is touched.
 */
#include "state_file_text.hpp"

#include "alert_policy.hpp"
#include "delivery_lanes.hpp"
#include "strike_history.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

// 2024-06-01 15:04:05 UTC.
const Wall::time_point KEEP_WALL_T0 = Wall::time_point(std::chrono::seconds(1'717'254'245));
// The radius is set, so that a test can take it away and see the file refused.
const StateFileKey KEEP_KEY{"storms", 56.95, 24.1, 0.5, 25.0};

// The first run's clocks at `s` seconds, and a second run's whose steady
// clock started elsewhere (the machine rebooted) and whose wall clock is
// `s` seconds on.
ClockPair first_run(double s) {
  // s may be fractional or negative, as in 1199.9 and -0.5; the cast brings it to whole ticks of
  // the clock.
  const auto d = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(s));
  return {Steady::time_point(std::chrono::hours(500)) + d,
          KEEP_WALL_T0 + std::chrono::duration_cast<Wall::duration>(d)};
}
// The same s means the same wall time in both runs, but 500 h + s on the first steady clock and 7
// s + s on this one. A strike seen at first_run(200) and read back at second_run(320) must
// therefore land at 207 s.
ClockPair second_run(double s) {
  const auto d = std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(s));
  return {Steady::time_point(std::chrono::seconds(7)) + d,
          KEEP_WALL_T0 + std::chrono::duration_cast<Wall::duration>(d)};
}

// Place and time are the same for each spot, so the tests tell them apart by distance and by when
// they were seen.
StrikeSpot keep_spot(double km, const ClockPair& at) { return {km, 57.0, 24.2, 1'717'254'245'000'000'000, at.steady}; }

// A storm with a 10-minute cooldown and a 20-minute all-clear: its first
// strike alerted at 0 s, two more held back; a file written at 300 s after
// the feed had been up since 60 s; the notifier back 20 s later.
TEST(StateFile, ARestartTakesUpTheStormWhereItWasLeft) {
  const AlertPolicySettings settings{10min, 20min};
  AlertPolicy before(settings);
  before.on_feed_up(first_run(-5).steady);
  ASSERT_EQ(before.on_strike(first_run(0).steady, keep_spot(12, first_run(0))).kind, StrikeDecision::Kind::Alert);
  before.on_feed_down();
  before.on_feed_up(first_run(60).steady);
  EXPECT_EQ(before.on_strike(first_run(100).steady, keep_spot(20, first_run(100))).kind,
            StrikeDecision::Kind::HeldBack);
  EXPECT_EQ(before.on_strike(first_run(200).steady, keep_spot(15, first_run(200))).kind,
            StrikeDecision::Kind::HeldBack);

  // Lane 0 is recorded as "en" and lane 1 as "ru" below. Only lane 0 gets an answer, so the round
  // stays unsent in lane 1, and both lanes still owe its 3 strikes.
  DeliveryLanes lanes(2, std::nullopt);
  StrikeRound given_up;
  given_up.strike.time = 1'717'254'245'000'000'000;
  given_up.tally = {3, keep_spot(9, first_run(0)), keep_spot(9, first_run(0))};
  lanes.queue(given_up);
  ASSERT_EQ(lanes.next(first_run(1).steady).kind, DeliveryLanes::Step::Kind::Push);
  lanes.on_answer(0, {false, 403, std::nullopt, "HTTP 403 Forbidden"}, first_run(1).steady);  // given up: "en" owes 3 strikes

  StrikeHistory history;
  history.on_strike(first_run(100).steady, {1'717'254'345'000'000'000, 20, 90});
  history.on_strike(first_run(200).steady, {1'717'254'445'000'000'000, 15, 95});

  StormRecord record;
  // The policy and the history are both asked as of 300 s, the moment the text is written at, so
  // that the quiet time and the counted seconds agree with written_ms.
  record.storm = before.memory(first_run(300).steady);
  const std::vector<LaneMemory> memories = lanes.memory();
  record.languages = {{"en", memories[0]}, {"ru", memories[1]}};
  record.last_strike = KeptStrike{1'717'254'445'000'000'000, 15, 95, "Ogre"};
  record.seconds = history.counted_seconds(first_run(300).steady);
  record.centre = StormRecord::Centre{57.01234, 24.56789};
  const std::string text = state_file_text(record, KEEP_KEY, first_run(300));

  const auto read = read_state_file_text(text, KEEP_KEY, second_run(320));
  ASSERT_TRUE(read) << read.error().message;
  // The stop lasted 20 s, far below the 20 minutes that would end the storm.
  EXPECT_FALSE(storm_ended_meanwhile(read->written_ms, second_run(320), 20min));
  ASSERT_TRUE(read->record.storm);
  EXPECT_EQ(read->record.storm->storm.quiet_proven, 100s);  // 200 s .. 300 s, the feed up
  EXPECT_EQ(read->record.last_strike->place, std::optional<std::string>("Ogre"));
  ASSERT_TRUE(read->record.centre);
  EXPECT_EQ(read->record.centre->lat, 57.01234);
  EXPECT_EQ(read->record.centre->lon, 24.56789);
  ASSERT_EQ(read->record.languages.size(), 2u);
  EXPECT_EQ(read->record.languages[0].lane.untold.strikes, 3u);
  EXPECT_EQ(read->record.languages[1].lane.untold.strikes, 3u);  // still waiting in "ru"
  EXPECT_EQ(read->record.languages[1].lane.unsent, std::vector<std::string>{"the alert of 15:04:05 UTC"});

  AlertPolicy after(settings);
  after.resume(*read->record.storm);
  // The storm runs on from resume alone, before the feed is back.
  EXPECT_TRUE(after.storm().active());
  after.on_feed_up(second_run(325).steady);
  // Within the cooldown: held back, not a new storm.
  const StrikeDecision next = after.on_strike(second_run(330).steady, keep_spot(14, second_run(330)));
  EXPECT_EQ(next.kind, StrikeDecision::Kind::HeldBack);
  // At the cooldown's end (600 s on the wall clock) the three held strikes
  // go out as a summary, the nearest 14 km away.
  const auto events = after.advance(second_run(600).steady);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, PolicyEvent::Kind::Summary);
  // The 20 km strike at 100 s and the 15 km one at 200 s come from before the restart, the 14 km
  // one at 330 s from after it.
  EXPECT_EQ(events[0].tally.strikes, 3u);
  EXPECT_DOUBLE_EQ(events[0].tally.nearest.distance_km, 14);

  // The storm ends 20 minutes after the strike at 330 s, not earlier.
  after.on_frame(second_run(330 + 1199).steady);
  EXPECT_TRUE(after.advance(second_run(330 + 1199).steady).empty());
  after.on_frame(second_run(330 + 1201).steady);
  const auto end = after.advance(second_run(330 + 1201).steady);
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(end.back().kind, PolicyEvent::Kind::AllClear);

  StrikeHistory restored;
  restored.resume(LastStrike{read->record.last_strike->time_ns, 15, 95}, read->record.seconds);
  // At 320 s the strikes of 100 s and 200 s are 220 s and 120 s old, so both fall within ten
  // minutes, and the nearer of 20 km and 15 km is reported.
  const HomeState state = restored.state(second_run(320).steady, true);
  EXPECT_EQ(state.strikes_10min, 2u);
  EXPECT_EQ(state.nearest_30min_km, std::optional<double>(15));
  EXPECT_EQ(state.last->bearing_deg, 95);
}

// Quiet time carried over is added to once the feed is up, and is lost when the feed drops again.
TEST(StateFile, QuietProvenBeforeTheStopCountsOnceTheFeedIsBackAndNotTheDowntime) {
  StormSpan span(20min);
  span.resume({second_run(-600).steady, 15min});  // the last strike 10 minutes ago, 15 proven
  EXPECT_FALSE(span.end());                        // the feed is not up yet
  span.on_feed_up(second_run(0).steady);
  EXPECT_EQ(span.end(), second_run(300).steady);   // the 5 minutes left
  // The 15 minutes carried over and 100 s with the feed up make 16 min 40 s.
  EXPECT_EQ(span.memory(second_run(100).steady)->quiet_proven, 16min + 40s);
  span.on_feed_down();  // what was proven before is proven no more
  span.on_feed_up(second_run(200).steady);
  // The full 1200 s start again from the feed's return at 200 s.
  EXPECT_EQ(span.end(), second_run(200 + 1200).steady);
}

TEST(StateFile, FilesThatCannotBeTakenUp) {
  // An empty record gives a small good file. It is shown to be accepted first, so that each
  // refusal below comes from the one thing changed.
  const std::string good = state_file_text({}, KEEP_KEY, first_run(0));
  ASSERT_TRUE(read_state_file_text(good, KEEP_KEY, first_run(1)));
  // A pattern that is not found fails the test, so a change in the written form cannot leave a
  // case trying unaltered text.
  const auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // For these three the text stays good and the key given to the reader differs instead.
  StateFileKey other_topic = KEEP_KEY;
  other_topic.topic = "other";
  StateFileKey no_radius = KEEP_KEY;
  no_radius.radius_km.reset();
  StateFileKey moved = KEEP_KEY;
  moved.center_lat = 56.9500001;
  const struct {
    const char* name;
    std::string text;
    StateFileKey key;
    std::string error;
  } cases[] = {
      {"empty", "", KEEP_KEY, "not a state file: EOF while parsing a value at line 1 column 0"},
      {"not JSON", "storm!", KEEP_KEY, "not a state file: expected value at line 1 column 1"},
      {"a newer format", replaced("\"format\":1", "\"format\":2"), KEEP_KEY, "written by a newer version (format 2)"},
      {"format 0", replaced("\"format\":1", "\"format\":0"), KEEP_KEY, "not a state file: format 0"},
      {"no key", replaced("\"key\"", "\"kex\""), KEEP_KEY, "not a state file: missing field `key`"},
      {"another topic", good, other_topic, "kept for another topic or area"},
      {"without the radius now", good, no_radius, "kept for another topic or area"},
      {"a centre moved a hair", good, moved, "kept for another topic or area"},
      {"a count without its strikes",
       replaced("\"languages\":[]", "\"languages\":[{\"language\":\"en\",\"unsent\":[],\"untold\":{\"strikes\":2}}]"),
       KEEP_KEY, "not a state file: a count of strikes without its nearest and newest"},
      {"a centre out of range", replaced("\"seconds\":[]", "\"seconds\":[],\"centre\":{\"lat\":91,\"lon\":0}"),
       KEEP_KEY, "not a state file: a centre out of range"},
      {"a second with no strikes", replaced("\"seconds\":[]", "\"seconds\":[[1717254245000,0,3.5]]"), KEEP_KEY,
       "not a state file: a second's count out of range"},
  };
  for (const auto& c : cases) {
    const auto read = read_state_file_text(c.text, c.key, first_run(1));
    ASSERT_FALSE(read) << c.name;
    // Only the start is compared, as a message may go on with further details from the parser.
    EXPECT_EQ(read.error().message.substr(0, c.error.size()), c.error) << c.name << ": " << read.error().message;
  }
}

// The quiet time is 1200 s: a stop just short of it lets the storm run on, and one of exactly 1200
// s ends it. Half a second backwards is enough for the clock to count as gone back.
TEST(StateFile, AKeptStormIsOverWhenTheClockWentBackOrTheStopOutlastedTheQuietTime) {
  // A pair's own steady time converts to its wall time, so the two runs compare rightly although
  // their steady clocks differ.
  const std::int64_t written = first_run(0).wall_ms(first_run(0).steady);
  const struct {
    double restart_s;
    std::optional<std::string> why;
  } cases[] = {
      {5, std::nullopt},
      {1199.9, std::nullopt},
      {1200, "the notifier was stopped for longer than the quiet time"},
      {-0.5, "the clock has gone back since it was written"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storm_ended_meanwhile(written, second_run(c.restart_s), 20min), c.why) << c.restart_s;
}

}  // namespace
}  // namespace stormlark
