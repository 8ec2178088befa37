/*
 * Plays timed sequences of strikes, feed changes, frames and plain clock looks against AlertPolicy
 * and compares its answers with expected texts, times and states. Time points are made up from a
 * fixed start, so nothing waits. The two table tests drive the policy in the order it needs: a
 * step's frame first, then advance, and only then the strike or feed change. The other tests call
 * the policy or the tally by hand, where each call builds on the state the earlier ones left.
 */
#include "alert_policy.hpp"

#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

using namespace std::chrono_literals;
using Clock = AlertPolicy::Clock;

// One thing that happens at `at` seconds: a strike inside at `km`, the feed
// coming up or going down, or just the clock reaching that time.
struct Step {
  // Fractions are allowed, so that a step can fall just short of a limit, such as 60.9 before a
  // cooldown that ends at 61.
  double at;
  char what;  // 'S' strike, 'U' feed up, 'D' feed down, 'F' a frame from elsewhere, 'T' time only
  // Read for 'S' steps only.
  double km = 0;
};

// The time of handling can stay empty, as on_strike writes `seen` itself.
StrikeSpot spot(double km) { return {km, 0, 0, 0, {}}; }

// Gives "3@18" for three strikes whose nearest was 18 km away.
std::string tally_text(const StrikeTally& tally) {
  return std::to_string(tally.strikes) + "@" + common::format_plain(tally.nearest.distance_km);
}

std::string event_text(const PolicyEvent& event) {
  switch (event.kind) {
    case PolicyEvent::Kind::CloserStrikeDue: return "closer-due " + tally_text(event.tally);
    case PolicyEvent::Kind::Summary: return "summary " + tally_text(event.tally);
    case PolicyEvent::Kind::AllClear: return "all-clear";
  }
  // Each Kind returns above; this is for a value outside the enum.
  return "?";
}

// What the policy says, in order: "alert N@KM" (the round stands for N
// strikes, the nearest KM away), "held", "closer" (held for a break-through
// later), "closer-due N@KM", "summary N@KM", "all-clear". Each step is
// also a moment the policy's clock looks; a strike is a frame too.
std::string run(AlertPolicySettings settings, const std::vector<Step>& steps) {
  AlertPolicy policy(settings);
  const Clock::time_point start{};
  std::string log;
  auto note = [&log](const std::string& text) { log += (log.empty() ? "" : " ") + text; };
  for (const Step& step : steps) {
    const auto now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
    // The frame is reported before advance, so one that comes exactly when the quiet time is over
    // ends the storm within the same step.
    if (step.what == 'F' || step.what == 'S') policy.on_frame(now);
    // Runs before the step's own event, so what fell due is logged ahead of the strike's decision.
    // A strike at the very end of the cooldown therefore follows the summary, and is judged
    // against the cooldown which that summary has just restarted.
    for (const PolicyEvent& event : policy.advance(now)) note(event_text(event));
    switch (step.what) {
      case 'U': policy.on_feed_up(now); break;
      case 'D': policy.on_feed_down(); break;
      case 'F':
      case 'T': break;
      case 'S': {
        const StrikeDecision decision = policy.on_strike(now, spot(step.km));
        switch (decision.kind) {
          case StrikeDecision::Kind::Alert: note("alert " + tally_text(decision.tally)); break;
          case StrikeDecision::Kind::HeldBack: note("held"); break;
          case StrikeDecision::Kind::HeldCloser: note("closer"); break;
        }
      }
    }
  }
  return log;
}

TEST(AlertPolicy, StrikeSequences) {
  // The two 30-minute cases part here. After the strike at 1000 s the quiet time is over at 2800
  // s. A strike at 2800 starts a new storm at 25 km, whose limit is 20 km, so 19 km breaks through
  // a second later. A strike at 2799 belongs to the old storm, whose nearest stays 19 km; the
  // limit is then 15.2 km, and the next 19 km is held.
  const AlertPolicySettings cooldown{60s, std::nullopt};
  // In the first all-clear case the 5 km strike at 30 s breaks through and moves the end of the
  // quiet time to 630 s, so the frame at 629.9 gives nothing and the one at 630 gives the
  // all-clear. In the case with the feed down, the ten minutes run from the reconnection at 700 s
  // to 1300 s.
  const AlertPolicySettings cooldown_all_clear{60s, 10min};
  // With no cooldown each strike is its own round, so the tallies read "1@" throughout. In the
  // silent-feed case the looks at 601 s and 5000 s give nothing, because the strike at 1 s is
  // still the latest frame.
  const AlertPolicySettings all_clear_only{std::nullopt, 10min};
  struct Case {
    const char* name;
    AlertPolicySettings settings;
    std::vector<Step> steps;
    std::string expected;
  };
  // In the first case the alert at 1 s sets a limit of 16 km and a cooldown until 61 s, so 18, 25
  // and 30 km are held. At 61 s advance sums these up as 3@18 and starts the cooldown again, with
  // 14.4 km as the new limit. The strikes of 19 and 40 km are then held until 121 s and summed up
  // as 2@19.
  const Case cases[] = {
      {"cooldown holds strikes back and its end sums them up in a round that starts it again",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {10, 'S', 18}, {30, 'S', 25}, {60.9, 'S', 30}, {61, 'S', 19}, {62, 'S', 40},
        {121, 'T'}},
       "alert 1@20 held held held summary 3@18 held held summary 2@19"},
      {"a cooldown that ends with nothing held back gives no summary; the next strike alerts",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {61, 'T'}, {70, 'S', 19}},
       "alert 1@20 alert 1@19"},
      {"a strike at 0.8 of the nearest alerted distance breaks through, a farther one does not",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 16.1}, {3, 'S', 16}, {4, 'S', 12.9}},
       "alert 1@20 held alert 2@16 held"},
      {"break-throughs are 15 s apart; the nearest one held meanwhile goes out then",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 15}, {5, 'S', 11}, {6, 'S', 10}, {7, 'S', 10.5}, {17, 'T'}, {18, 'S', 8.5}},
       "alert 1@20 alert 1@15 closer closer held closer-due 3@10 held"},
      {"the cooldown's end sends a held closer strike out, if it comes before the spacing's",
       AlertPolicySettings{10s, std::nullopt},
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 15}, {5, 'S', 11}, {12, 'S', 30}, {20, 'T'}, {22, 'T'}},
       "alert 1@20 alert 1@15 closer closer-due 1@11 held summary 1@30"},
      {"without a cooldown every strike is pushed",
       all_clear_only,
       {{0, 'U'}, {1, 'S', 20}, {1.1, 'S', 20}, {2, 'S', 30}},
       "alert 1@20 alert 1@20 alert 1@30"},
      {"all-clear after the quiet time, then a new storm alerts at once",
       cooldown_all_clear,
       {{0, 'U'}, {1, 'S', 20}, {30, 'S', 5}, {629.9, 'F'}, {630, 'F'}, {640, 'S', 22}},
       "alert 1@20 alert 1@5 all-clear alert 1@22"},
      {"quiet is proven only up to the latest frame: a feed that stays connected but silent never ends the storm",
       all_clear_only,
       {{0, 'U'}, {1, 'S', 20}, {601, 'T'}, {5000, 'T'}, {5001, 'F'}},
       "alert 1@20 all-clear"},
      {"strikes held back when the storm ends are summed up before the all-clear",
       AlertPolicySettings{600s, 5min},
       {{0, 'U'}, {1, 'S', 20}, {10, 'S', 19}, {20, 'S', 25}, {319, 'F'}, {320, 'F'}},
       "alert 1@20 held held summary 2@19 all-clear"},
      {"a held closer strike goes out before the all-clear when the storm ends before its spacing",
       AlertPolicySettings{600s, 12s},
       {{0, 'U'}, {1, 'S', 20}, {2, 'S', 10}, {3, 'S', 5}, {15, 'F'}},
       "alert 1@20 alert 1@10 closer closer-due 1@5 all-clear"},
      {"quiet while the feed was down does not count: the all-clear waits for the feed to be up that long",
       cooldown_all_clear,
       {{0, 'U'}, {1, 'S', 20}, {100, 'D'}, {700, 'U'}, {1299, 'F'}, {1300, 'F'}},
       "alert 1@20 all-clear"},
      {"a strike during the quiet time starts the count again",
       all_clear_only,
       {{0, 'U'}, {1, 'S', 20}, {500, 'S', 21}, {601, 'F'}, {1099, 'F'}, {1100, 'F'}},
       "alert 1@20 alert 1@21 all-clear"},
      // A new storm measures break-throughs from its own first strike.
      {"without --all-clear the storm still ends after 30 quiet minutes, silently",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {1000, 'S', 19}, {2800, 'S', 25}, {2801, 'S', 19}},
       "alert 1@20 alert 1@19 alert 1@25 alert 1@19"},
      {"a second short of those 30 minutes the storm goes on",
       cooldown,
       {{0, 'U'}, {1, 'S', 20}, {1000, 'S', 19}, {2799, 'S', 25}, {2800, 'S', 19}},
       "alert 1@20 alert 1@19 alert 1@25 held"},
      {"no all-clear for a storm that never started",
       cooldown_all_clear,
       {{0, 'U'}, {1000, 'T'}},
       ""},
  };
  // In the 15 s case, 15 km breaks through at 2 s, which makes 12 km the limit. The strike of 11
  // km must wait, 10 km takes its place, and 10.5 km is farther than that and is merely held back.
  // At 17 s all three go out as 3@10; the limit is then 8 km, so 8.5 km is held.
  for (const Case& c : cases) EXPECT_EQ(run(c.settings, c.steps), c.expected) << c.name;
}

TEST(AlertPolicy, NextDueAndWaits) {
  AlertPolicy policy({60s, 10min});
  const Clock::time_point t0{};
  EXPECT_EQ(policy.next_due(), std::nullopt);
  policy.on_feed_up(t0);
  EXPECT_EQ(policy.next_due(), std::nullopt);  // no storm yet
  policy.on_strike(t0 + 1s, spot(20));
  // The first strike's round emptied the tally, so the cooldown's end has nothing to tell and only
  // the end of the quiet time is due.
  EXPECT_EQ(policy.next_due(), t0 + 1s + 10min);
  // The round at 1 s plus 60 s, less the 5 s already reached, leaves 56 s.
  EXPECT_EQ(policy.on_strike(t0 + 5s, spot(30)).wait, 56s);  // cooldown left
  EXPECT_EQ(policy.next_due(), t0 + 61s);                    // its end sums up the strike held back
  policy.on_strike(t0 + 6s, spot(10));                       // breaks through
  // 5 km is within 0.8 times 10 km, but the break-through at 6 s blocks another until 21 s, 13 s
  // from now.
  const StrikeDecision held = policy.on_strike(t0 + 8s, spot(5));
  EXPECT_EQ(held.kind, StrikeDecision::Kind::HeldCloser);
  EXPECT_EQ(held.wait, 13s);
  // The spacing ends before the new cooldown does at 66 s, and before the quiet time is over.
  EXPECT_EQ(policy.next_due(), t0 + 21s);
  policy.on_feed_down();
  EXPECT_EQ(policy.next_due(), t0 + 21s);  // the held strike still goes out
  // Sends the held strike and empties the tally, so that only the storm's end is left to wait for.
  policy.advance(t0 + 21s);
  policy.on_feed_up(t0 + 30s);
  // Quiet counts afresh from the reconnection at 30 s, not from the last strike at 8 s.
  EXPECT_EQ(policy.next_due(), t0 + 30s + 10min);
  // The quiet time is over, but no frame has come since: nothing more to
  // look at until one does.
  EXPECT_TRUE(policy.advance(t0 + 30s + 10min).empty());
  EXPECT_TRUE(policy.storm().waiting_for_frame());
  EXPECT_EQ(policy.next_due(), std::nullopt);
  policy.on_frame(t0 + 31s + 10min);
  EXPECT_EQ(policy.advance(t0 + 31s + 10min).size(), 1u);  // the all-clear
  EXPECT_FALSE(policy.storm().active());
}

TEST(StrikeTally, MergeKeepsTheCountTheNearestAndTheNewest) {
  // The nearest spot carries its own lat and lon, and the newest is a different spot 30 km away,
  // so the checks show that the nearest is copied whole and not mixed with the newest.
  const auto tally = [](std::uint64_t strikes, double nearest_km, std::int64_t newest_time) {
    return StrikeTally{strikes, {nearest_km, 1, 2, 0, {}}, {30, 0, 0, newest_time, {}}};
  };
  StrikeTally a;
  a.merge({});
  EXPECT_EQ(a.strikes, 0u);
  // The count of 0 makes this tally's nearest win, although the default distance of 0 is smaller
  // than 7.5.
  a.merge(tally(3, 7.5, 100));
  // 9 km is farther than 7.5, so only the count and the newest change; the next merge, at 2.25 km,
  // replaces the nearest too.
  a.merge(tally(2, 9, 200));
  a.merge(tally(1, 2.25, 300));
  // An empty tally merged last must leave the newest time at 300.
  a.merge({});
  EXPECT_EQ(a.strikes, 6u);
  EXPECT_EQ(a.nearest.distance_km, 2.25);
  EXPECT_EQ(a.nearest.lat, 1);
  EXPECT_EQ(a.newest.time, 300);
}

// A fake clock for the storm's record: time points counted from an
// arbitrary start.
const Clock::time_point STORM_T0 = Clock::time_point(std::chrono::hours(1000));
Clock::time_point storm_time(std::chrono::milliseconds offset) { return STORM_T0 + offset; }

// The storm's one record, as the home-automation state reads it: kept by
// the policy whatever its options, closed by its clock (advance) before any
// change of the feed moves the end.
TEST(AlertPolicyStorm, IsOnUntilTheAreaHasBeenQuietWithTheFeedUp) {
  enum class Event { Strike, FeedUp, FeedDown };
  struct StormStep {
    std::chrono::milliseconds when;
    Event event;
  };
  struct Case {
    const char* name;
    std::vector<StormStep> steps;  // the feed is up from STORM_T0 unless a step says otherwise
    std::chrono::milliseconds asked;
    bool nearby;
    // Empty both after a storm has ended and while the feed is down during one; `nearby` tells the
    // two apart.
    std::optional<std::chrono::milliseconds> end;  // storm_end() then
    bool frame_when_asked = true;  // a frame from elsewhere came at `asked`
  };
  const std::chrono::minutes quiet(15);
  // The quiet time is 15 minutes, so a strike at minute 1 gives an end at minute 16, and a
  // reconnection at minute 40 gives one at minute 55.
  const Case cases[] = {
      {"never a strike", {}, std::chrono::minutes(1), false, std::nullopt},
      {"just after a strike", {{std::chrono::minutes(1), Event::Strike}}, std::chrono::minutes(2), true, std::chrono::minutes(16)},
      {"a moment before the quiet time is over", {{std::chrono::minutes(1), Event::Strike}}, std::chrono::minutes(16) - std::chrono::milliseconds(1), true,
       std::chrono::minutes(16)},
      {"quiet time over", {{std::chrono::minutes(1), Event::Strike}}, std::chrono::minutes(16), false, std::nullopt},
      {"a later strike moves the end", {{std::chrono::minutes(1), Event::Strike}, {std::chrono::minutes(10), Event::Strike}}, std::chrono::minutes(20), true,
       std::chrono::minutes(25)},
      {"a feed that is down proves no quiet",
       {{std::chrono::minutes(1), Event::Strike}, {std::chrono::minutes(2), Event::FeedDown}},
       std::chrono::minutes(60), true, std::nullopt},
      {"quiet counts again from the reconnection",
       {{std::chrono::minutes(1), Event::Strike}, {std::chrono::minutes(2), Event::FeedDown}, {std::chrono::minutes(40), Event::FeedUp}},
       std::chrono::minutes(54), true, std::chrono::minutes(55)},
      {"a storm that ended stays ended when the feed goes down",
       {{std::chrono::minutes(1), Event::Strike}, {std::chrono::minutes(20), Event::FeedDown}},
       std::chrono::minutes(21), false, std::nullopt},
      {"a new strike starts a new storm",
       {{std::chrono::minutes(1), Event::Strike}, {std::chrono::minutes(40), Event::Strike}},
       std::chrono::minutes(41), true, std::chrono::minutes(55)},
      {"quiet time over, but no frame since to prove it",
       {{std::chrono::minutes(1), Event::Strike}}, std::chrono::minutes(30), true, std::chrono::minutes(16), false},
  };
  for (const Case& c : cases) {
    AlertPolicy policy({std::nullopt, quiet});
    policy.on_feed_up(STORM_T0);
    for (const StormStep& step : c.steps) {
      // The feed delivers frames all along.
      policy.on_frame(storm_time(step.when));
      // Closes a storm that is already over before the event can change it: with a strike at
      // minute 1, the look at minute 20 ends the storm, and the feed going down then cannot keep
      // it open.
      policy.advance(storm_time(step.when));
      switch (step.event) {
        case Event::Strike: policy.on_strike(storm_time(step.when), spot(4)); break;
        case Event::FeedUp: policy.on_feed_up(storm_time(step.when)); break;
        case Event::FeedDown: policy.on_feed_down(); break;
      }
    }
    // Without this frame the strike itself is the last proof of quiet, so the storm still counts
    // as on at minute 30 although its end was minute 16.
    if (c.frame_when_asked) policy.on_frame(storm_time(c.asked));
    // Asked before advance runs, so active_at must give the right answer for a storm that is over
    // but not yet closed.
    EXPECT_EQ(policy.storm().active_at(storm_time(c.asked)), c.nearby) << c.name;
    policy.advance(storm_time(c.asked));  // as the policy's clock does
    const auto end = policy.storm().end();
    EXPECT_EQ(end, c.end ? std::optional(storm_time(*c.end)) : std::nullopt) << c.name;
  }
}

TEST(AlertPolicy, AStormLeftBehindEndsWithoutAnAllClearAndTheNextStrikeStartsAnother) {
  AlertPolicy policy({std::chrono::minutes(10), std::chrono::minutes(20)});
  const Clock::time_point start{};
  policy.on_feed_up(start);
  EXPECT_TRUE(policy.on_strike(start, spot(10)).starts_storm);
  // 12 km is beyond the 8 km limit, so this strike stays in the tally, where a summary would pick
  // it up if leaving the storm did not clear it.
  EXPECT_EQ(policy.on_strike(start + 30s, spot(12)).kind, StrikeDecision::Kind::HeldBack);
  policy.leave_storm();
  EXPECT_FALSE(policy.storm().active());
  // Nothing of the old storm is told: no summary, no all-clear.
  policy.on_frame(start + 2h);
  EXPECT_TRUE(policy.advance(start + 2h).empty());
  // One minute is still within the ten-minute cooldown of the first alert, so an alert here can
  // only come from a new storm.
  const StrikeDecision next = policy.on_strike(start + 60s, spot(15));
  EXPECT_EQ(next.kind, StrikeDecision::Kind::Alert);
  EXPECT_TRUE(next.starts_storm);
  // A count of 2 would mean that the strike held back in the old storm had been carried over.
  EXPECT_EQ(next.tally.strikes, 1u);
}

}  // namespace
}  // namespace stormlark
