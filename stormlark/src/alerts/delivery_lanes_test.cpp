/*
 * Plays rounds and server answers against DeliveryLanes on a fake clock, with no network and no
 * real waiting. The table tests hand arrivals and answers to run_lanes, which repeats queue, next,
 * outgoing and on_answer and writes what happened into one string; that whole string is compared,
 * so an extra, missing or misplaced push fails the case. The remaining lane tests call the same
 * methods by hand, where an answer must come later than its push or the state between two calls
 * matters. The round builders count seconds from one common start, so log stamps and the UTC times
 * in round names shift together.
 */
#include "delivery_lanes.hpp"

#include "place_lookups.hpp"

#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

using Clock = DeliveryLanes::Clock;
using std::chrono::seconds;

// 2024-06-01 15:04:05 UTC, in nanoseconds since the epoch.
constexpr std::int64_t LANE_STRIKE_TIME = 1'717'254'245'000'000'000;
// Second 0 of the fake clock. Log stamps are differences from it, so its own value does not show
// in an expected string.
const Clock::time_point LANE_T0 = Clock::time_point(std::chrono::hours(1000));

// The cast is needed because a duration in fractional seconds does not convert implicitly to the
// clock's own unit; fractions such as 0.5 s stay usable.
Clock::time_point lane_time(double s) {
  return LANE_T0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// A strike round handed over at `handed` seconds, standing for `strikes`
// strikes, the nearest `nearest_km` away; named by its strike's second.
AlertRound lane_strike(double handed, std::uint64_t strikes, double nearest_km, bool starts_storm = false) {
  StrikeRound round;
  // The cast drops the fraction of `handed`, so the UTC name moves in whole seconds (2 gives
  // 15:04:07), while the clock time below keeps it.
  round.strike.time = LANE_STRIKE_TIME + static_cast<std::int64_t>(handed) * 1'000'000'000;
  const StrikeSpot newest{nearest_km, 0, 0, round.strike.time, lane_time(handed)};
  // One spot serves as both newest and nearest. When rounds are merged the two can part: 1 strike
  // at 6 km followed by 2 at 8 km gives 3@6 under the later round's name.
  round.tally = {strikes, newest, newest};
  round.starts_storm = starts_storm;
  return round;
}

// The same tally as a strike round's, but as a summary, for trying how the two kinds merge while
// they wait in one lane.
AlertRound lane_summary(double handed, std::uint64_t strikes, double nearest_km) {
  const StrikeSpot newest{nearest_km, 0, 0, LANE_STRIKE_TIME + static_cast<std::int64_t>(handed) * 1'000'000'000, lane_time(handed)};
  return SummaryRound{{strikes, newest, newest}};
}

// `at` is in seconds from LANE_T0. A list of these must be in ascending order, since run_lanes
// looks only at the next one.
struct LaneArrival {
  double at;
  AlertRound round;
};

// A push server's answer: status 0 is none at all (a time-out).
struct ServerAnswer {
  // The default makes an empty ServerAnswer an acceptance, which is what run_lanes uses once the
  // listed answers run out.
  long status = 200;
  std::optional<int> retry_after = std::nullopt;
};

// Runs the lanes as the sender does, on a fake clock: rounds come as
// `arrivals` say, each push is answered at once by the next of `answers`
// (200 once they run out). The log has one entry per push: "T lane: name
// strikes@nearest", with " late S" when it says so, and the console's news:
// "T paused S", "T gave up: name after N".
std::string run_lanes(std::size_t languages, std::optional<PushBudgetSettings> budget, std::vector<LaneArrival> arrivals,
                    std::vector<ServerAnswer> answers, double until = 10000) {
  // The budget starts on the same fake instant as the loop below, so its refills fall on
  // predictable log times.
  DeliveryLanes lanes(languages, budget ? std::optional(PushBudget(*budget, LANE_T0)) : std::nullopt);
  std::string log;
  const auto note = [&log](const std::string& text) { log += (log.empty() ? "" : "; ") + text; };
  const auto stamp = [](Clock::time_point t) {
    return common::format_plain(std::chrono::duration<double>(t - LANE_T0).count());
  };
  std::size_t next_arrival = 0;
  std::size_t next_answer = 0;
  Clock::time_point now = LANE_T0;
  // Both limits end a run that would not end by itself: the step count stops a loop in which time
  // no longer advances, and `until` one that keeps waking up.
  for (int steps = 0; steps < 1000 && now <= lane_time(until); ++steps) {
    // Rounds due by now are queued before the lanes are asked, so a round that arrives at the very
    // second of a retry already takes part in that decision.
    while (next_arrival < arrivals.size() && lane_time(arrivals[next_arrival].at) <= now)
      lanes.queue(arrivals[next_arrival++].round);
    // The largest time point stands for "no more rounds", which lets the minimum below work
    // without a special case.
    const Clock::time_point next_round =
        next_arrival < arrivals.size() ? lane_time(arrivals[next_arrival].at) : Clock::time_point::max();
    const DeliveryLanes::Step step = lanes.next(now);
    if (step.kind == DeliveryLanes::Step::Kind::Push) {
      // Read before on_answer, because an answer can take the front off the lane or change what
      // its strikes are counted from.
      const DeliveryLanes::Outgoing out = lanes.outgoing(step.lane, now);
      std::string entry = stamp(now) + " " + std::to_string(step.lane) + ": " + round_name(out.round);
      // Rounds without a tally, the all-clear and the approach warnings, are logged by name alone.
      if (const StrikeTally* tally = round_tally(out.round))
        entry += " " + std::to_string(tally->strikes) + "@" + common::format_plain(tally->nearest.distance_km);
      if (out.late) entry += " late " + std::to_string(out.late->count());
      note(entry);
      // Answers are used up in the order of the pushes, whichever lane they come from: with
      // {failed, ok} and two languages, lane 0 fails and lane 1 is accepted.
      const ServerAnswer answer = next_answer < answers.size() ? answers[next_answer++] : ServerAnswer{};
      PushOutcome outcome{answer.status >= 200 && answer.status <= 299, answer.status,
                          answer.retry_after ? std::optional(seconds(*answer.retry_after)) : std::nullopt,
                          answer.status == 0 ? "Timeout was reached" : refusal_text(answer.status)};
      const DeliveryLanes::News news = lanes.on_answer(step.lane, outcome, now);
      if (news.pause) note(stamp(now) + " paused " + std::to_string(news.pause->count()));
      if (news.gave_up) note(stamp(now) + " gave up: " + *news.gave_up + " after " + std::to_string(news.tries));
      // The clock stays put after a push, so everything else that is ready goes out under the same
      // stamp before time moves on.
      continue;
    }
    // An idle step has no time of its own, so only a new arrival can wake the lanes from it.
    Clock::time_point wake = step.kind == DeliveryLanes::Step::Kind::Wait ? step.until : Clock::time_point::max();
    wake = std::min(wake, next_round);
    // With no wait pending and no round to come, nothing further can happen, and the run is
    // complete.
    if (wake == Clock::time_point::max()) break;
    now = wake;
  }
  return log;
}

// Runs without a budget, so that only pauses, back-off and merging decide the times.
TEST(DeliveryLanes, PausesRetriesAndReplacements) {
  const ServerAnswer ok{200};
  const ServerAnswer failed{500};
  const ServerAnswer silent{0};
  const ServerAnswer refused{403};
  // Always carries a Retry-After; the case for a 429 without one builds its answer directly.
  const auto too_many = [](int retry_after) { return ServerAnswer{429, retry_after}; };
  struct Case {
    const char* name;
    std::size_t languages;
    std::vector<LaneArrival> arrivals;
    std::vector<ServerAnswer> answers;
    std::string expected;
  };
  // Retry times add up from the failures: 0, then 5, 5 + 15 = 20 and 20 + 45 = 65. Only the last
  // is past LATE_AFTER (60 s), so only it says "late 65". Merged rounds add their strikes, keep
  // the nearest distance and take the newest time: 1@5, 4@2 and 1@9 become 6@2, named 15:04:07. In
  // the server that keeps refusing, lane 0 uses its four tries at 0, 2, 4 and 6 s, and lane 1
  // starts with a fresh count at 8 s, when the last of those pauses ends.
  const Case cases[] = {
      {"a pause the server asks for holds every language; the refused one goes again after it",
       3,
       {{0, lane_strike(0, 1, 5)}},
       {too_many(2)},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 paused 2; 2 0: the alert of 15:04:05 UTC 1@5; "
       "2 1: the alert of 15:04:05 UTC 1@5; 2 2: the alert of 15:04:05 UTC 1@5"},
      {"a server that keeps refusing gets no request inside any of its pauses, and each language its own tries",
       2,
       {{0, lane_strike(0, 1, 5)}},
       {too_many(2), too_many(2), too_many(2), too_many(2), too_many(2), ok},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 paused 2; 2 0: the alert of 15:04:05 UTC 1@5; 2 paused 2; "
       "4 0: the alert of 15:04:05 UTC 1@5; 4 paused 2; 6 0: the alert of 15:04:05 UTC 1@5; 6 paused 2; "
       "6 gave up: the alert of 15:04:05 UTC after 4; 8 1: the alert of 15:04:05 UTC 1@5; 8 paused 2; "
       "10 1: the alert of 15:04:05 UTC 1@5"},
      {"a 429 without Retry-After is tried again after the back-off, not at once",
       1,
       {{0, lane_strike(0, 1, 5)}},
       {ServerAnswer{429}},
       "0 0: the alert of 15:04:05 UTC 1@5; 5 0: the alert of 15:04:05 UTC 1@5"},
      {"a failed language is tried again after 5 s; the others are not held",
       3,
       {{0, lane_strike(0, 1, 5)}},
       {failed, ok, ok, ok},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 1: the alert of 15:04:05 UTC 1@5; "
       "0 2: the alert of 15:04:05 UTC 1@5; 5 0: the alert of 15:04:05 UTC 1@5"},
      {"5xx and time-outs are tried after 5, 15 and 45 s, then given up",
       1,
       {{0, lane_strike(0, 1, 5)}},
       {failed, silent, failed, failed},
       "0 0: the alert of 15:04:05 UTC 1@5; 5 0: the alert of 15:04:05 UTC 1@5; "
       "20 0: the alert of 15:04:05 UTC 1@5; 65 0: the alert of 15:04:05 UTC 1@5 late 65; "
       "65 gave up: the alert of 15:04:05 UTC after 4"},
      {"a refusal a retry cannot mend is given up at once",
       1,
       {{0, lane_strike(0, 1, 5)}},
       {refused},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 gave up: the alert of 15:04:05 UTC after 1"},
      {"a newer round replaces the one backing off, its strikes counted in, at the retry's time",
       1,
       {{0, lane_strike(0, 1, 5)}, {2, lane_strike(2, 2, 3)}},
       {failed},
       "0 0: the alert of 15:04:05 UTC 1@5; 5 0: the alert of 15:04:07 UTC 3@3"},
      {"a summary line counts from the last alert accepted in that language",
       2,
       {{0, lane_strike(0, 1, 5, true)}, {30, lane_strike(30, 3, 4)}},
       {refused, ok},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 gave up: the alert of 15:04:05 UTC after 1; "
       "0 1: the alert of 15:04:05 UTC 1@5; 30 0: the alert of 15:04:35 UTC 4@4; "
       "30 1: the alert of 15:04:35 UTC 3@4"},
      {"a new storm's first alert does not count what its lane lost in the storm before",
       1,
       {{0, lane_strike(0, 1, 5, true)}, {4000, lane_strike(4000, 1, 7, true)}},
       {refused},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 gave up: the alert of 15:04:05 UTC after 1; "
       "4000 0: the alert of 16:10:45 UTC 1@7"},
      {"a strike round sent after a long pause says it is late; one still waiting at the all-clear is folded "
       "into a summary sent before it",
       1,
       {{0, lane_strike(0, 1, 5)}, {10, lane_strike(10, 1, 6)}, {100, lane_strike(100, 2, 8)}, {400, AllClearRound{}}},
       {ok, too_many(600)},
       "0 0: the alert of 15:04:05 UTC 1@5; 10 0: the alert of 15:04:15 UTC 1@6; 10 paused 600; "
       "610 0: the summary of 15:05:45 UTC 3@6; 610 0: the all-clear"},
      {"a strike round that waited out a pause says so",
       1,
       {{0, lane_strike(0, 1, 5)}},
       {too_many(600)},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 paused 600; 600 0: the alert of 15:04:05 UTC 1@5 late 600"},
      {"strike and summary rounds waiting together become one; the all-clear waits behind the one on its way",
       1,
       {{0, lane_strike(0, 1, 5)}, {1, lane_summary(1, 4, 2)}, {2, lane_strike(2, 1, 9)}, {3, AllClearRound{}}},
       {failed},
       "0 0: the alert of 15:04:05 UTC 1@5; 5 0: the summary of 15:04:07 UTC 6@2; 5 0: the all-clear"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_lanes(c.languages, std::nullopt, c.arrivals, c.answers), c.expected) << c.name;
}

// Three languages against a bucket of three: a round costs exactly a full bucket, so once it is
// empty the next round needs 3 x 5 = 15 s.
TEST(DeliveryLanes, TheBudgetPaysForEveryReadyLanguageAtOnce) {
  // Three messages, then one every 5 s.
  const PushBudgetSettings budget{3, seconds(5)};
  struct Case {
    const char* name;
    std::vector<LaneArrival> arrivals;
    std::vector<ServerAnswer> answers;
    std::string expected;
  };
  // In the first case the round of second 1 finds the bucket empty and waits for all three
  // messages, rather than sending one language each at 5, 10 and 15 s. In the second the pause
  // ends at 2 s, but the refusal has also voided what lanes 1 and 2 had been paid for, so the
  // three go together at 15 s.
  const Case cases[] = {
      {"a round waits until all its languages fit",
       {{0, lane_strike(0, 1, 5)}, {1, lane_strike(1, 1, 4)}},
       {},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 1: the alert of 15:04:05 UTC 1@5; "
       "0 2: the alert of 15:04:05 UTC 1@5; 15 0: the alert of 15:04:06 UTC 1@4; "
       "15 1: the alert of 15:04:06 UTC 1@4; 15 2: the alert of 15:04:06 UTC 1@4"},
      {"a refusal empties the budget: languages already paid for go again only after the pause, paid anew",
       {{0, lane_strike(0, 1, 5)}},
       {ServerAnswer{429, 2}},
       "0 0: the alert of 15:04:05 UTC 1@5; 0 paused 2; 15 0: the alert of 15:04:05 UTC 1@5; "
       "15 1: the alert of 15:04:05 UTC 1@5; 15 2: the alert of 15:04:05 UTC 1@5"},
  };
  for (const Case& c : cases) EXPECT_EQ(run_lanes(3, budget, c.arrivals, c.answers), c.expected) << c.name;
}

// Done by hand because run_lanes answers each push at once and so cannot queue a round between a
// push and its answer.
TEST(DeliveryLanes, ARoundThatCameWhileAPushWasOnItsWayReplacesItWhenItFails) {
  DeliveryLanes lanes(1, std::nullopt);
  lanes.queue(lane_strike(0, 1, 5));
  // This call puts the push on its way, and the answer given below belongs to it.
  ASSERT_EQ(lanes.next(LANE_T0).kind, DeliveryLanes::Step::Kind::Push);
  lanes.queue(lane_strike(1, 2, 3));  // the push above is still on its way
  // A 503 without a Retry-After asks for no pause, so the lane's own back-off applies: 2 + 5 = 7
  // s, counted from the answer and not from the push.
  lanes.on_answer(0, {false, 503, std::nullopt, "HTTP 503 Service Unavailable"}, lane_time(2));
  const DeliveryLanes::Step retry = lanes.next(lane_time(2));
  ASSERT_EQ(retry.kind, DeliveryLanes::Step::Kind::Wait);
  EXPECT_EQ(retry.until, lane_time(7));
  ASSERT_EQ(lanes.next(lane_time(7)).kind, DeliveryLanes::Step::Kind::Push);
  const DeliveryLanes::Outgoing out = lanes.outgoing(0, lane_time(7));
  EXPECT_EQ(round_name(out.round), "the alert of 15:04:06 UTC");
  // 1 strike of the failed round plus 2 of the newer one. The name checked above is the newer
  // round's, while the retry time is the failed one's.
  EXPECT_EQ(round_tally(out.round)->strikes, 3u);
  // The second push has no answer yet, so its round still counts as unsent, and the round it
  // replaced is no longer listed.
  EXPECT_EQ(lanes.unsent(), std::vector<std::string>{"the alert of 15:04:06 UTC"});
}

// A silent geocoder must not hold a language for longer than one lookup's
// deadline, however many newer rounds, each with a lookup of its own,
// replace the waiting one.
TEST(DeliveryLanes, ARoundWaitsForItsPlaceNameNoLongerThanTheOldestLookupsDeadline) {
  using Kind = DeliveryLanes::Step::Kind;
  // Each call makes a separate lookup with its own deadline, given in seconds from LANE_T0.
  const auto slot_until = [](double deadline) { return std::make_shared<PlaceSlot>(lane_time(deadline)); };
  // Works for strike rounds only: std::get throws if the variant holds another kind.
  const auto looking_up = [](AlertRound round, std::shared_ptr<PlaceSlot> slot) {
    std::get<StrikeRound>(round).pending_place = std::move(slot);
    return round;
  };

  DeliveryLanes lanes(2, std::nullopt);
  lanes.queue(looking_up(lane_strike(0, 1, 5), slot_until(5)));
  DeliveryLanes::Step step = lanes.next(lane_time(0));
  EXPECT_EQ(step.kind, Kind::Wait);
  EXPECT_EQ(step.until, lane_time(5));
  lanes.queue(looking_up(lane_strike(3, 1, 4), slot_until(8)));
  // The merged round keeps the earlier of the two deadlines, 5 s rather than 8 s. Taking the newer
  // one would let a steady run of strikes put the push off again and again.
  step = lanes.next(lane_time(3));
  EXPECT_EQ(step.until, lane_time(5)) << "the newer round's own lookup does not hold it longer";
  // The deadline itself already ends the wait: at exactly 5 s the round goes, although neither
  // lookup was settled.
  EXPECT_EQ(lanes.next(lane_time(5)).kind, Kind::Push);

  // A name that comes sooner lets the round go at once.
  DeliveryLanes named(1, std::nullopt);
  // The test keeps its own share of the slot, so it can settle the lookup after the round has been
  // queued.
  const auto slot = slot_until(5);
  named.queue(looking_up(lane_strike(0, 1, 5), slot));
  EXPECT_EQ(named.next(lane_time(0.5)).kind, Kind::Wait);
  slot->settle("Riga");
  // The name arrives well before the deadline of 5 s, and the next call finds it without the round
  // being queued again.
  EXPECT_EQ(named.next(lane_time(0.6)).kind, Kind::Push);
}

// Two lanes at different points of the same queue: both still hold the all-clear, yet it may be
// listed only once.
TEST(DeliveryLanes, UnsentNamesEachRoundOnceThoseOnTheirWayFirst) {
  DeliveryLanes lanes(2, std::nullopt);
  lanes.queue(lane_strike(0, 1, 5));
  lanes.queue(AllClearRound{});
  ASSERT_EQ(lanes.next(LANE_T0).kind, DeliveryLanes::Step::Kind::Push);
  // Acceptance takes the front off lane 0 only, while lane 1 has not pushed anything yet.
  lanes.on_answer(0, {true, 200, std::nullopt, ""}, LANE_T0);
  // Language 0 is on to the all-clear; language 1 still has the alert,
  // folded into a summary since its storm has ended.
  EXPECT_EQ(lanes.unsent(), (std::vector<std::string>{"the all-clear", "the summary of 15:04:05 UTC"}));
  EXPECT_FALSE(lanes.idle());
}

// `cell` decides which waiting warning a newer one may replace; `decided`, in whole seconds, gives
// the warning its name.
AlertRound lane_approach(double decided, std::uint64_t cell) {
  ApproachWarning warning;
  warning.cell = cell;
  warning.time_ns = LANE_STRIKE_TIME + static_cast<std::int64_t>(decided) * 1'000'000'000;
  return ApproachRound{warning};
}

// In the first run the warning of second 2 takes over the place and the retry time of the failed
// one, so it goes at 5 s ahead of the strike round queued before it. In the second, the 3 strikes
// given up at 0 s outlast the warning given up at 1 s and join the next strike round: 3 + 1 = 4,
// nearest still 5 km.
TEST(DeliveryLanes, ApproachWarningsGoBesideTheStrikesAndNeverTakeTheirCount) {
  const ServerAnswer failed{500};
  const ServerAnswer forbidden{403};
  // A warning waiting for its retry is replaced by a newer one of the same
  // cell, not by one of another cell, nor merged into strike rounds.
  EXPECT_EQ(run_lanes(1, std::nullopt,
                      {{0, lane_approach(0, 1)}, {1, lane_strike(1, 2, 9)}, {2, lane_approach(2, 1)},
                       {3, lane_approach(3, 2)}},
                      {failed}),
            "0 0: the approach warning of 15:04:05 UTC; 5 0: the approach warning of 15:04:07 UTC; "
            "5 0: the alert of 15:04:06 UTC 2@9; 5 0: the approach warning of 15:04:08 UTC");
  // A warning given up leaves the count of strikes given up before it.
  EXPECT_EQ(run_lanes(1, std::nullopt, {{0, lane_strike(0, 3, 5)}, {1, lane_approach(1, 1)}, {2, lane_strike(2, 1, 7)}},
                      {forbidden, forbidden}),
            "0 0: the alert of 15:04:05 UTC 3@5; 0 gave up: the alert of 15:04:05 UTC after 1; "
            "1 0: the approach warning of 15:04:06 UTC; 1 gave up: the approach warning of 15:04:06 UTC after 1; "
            "2 0: the alert of 15:04:07 UTC 4@5");
}

// No pause and a pause of zero are different results: a 429 without a Retry-After gives zero, a
// plain 500 gives none. A Retry-After on an accepted push is ignored, and a day (86400 s) is cut
// to MAX_RETRY_AFTER, 600 s.
TEST(RequestedPause, OnlyServerAnswersThatAskToWait) {
  struct Case {
    const char* name;
    PushOutcome outcome;
    std::optional<seconds> pause;
  };
  const Case cases[] = {
      {"accepted", {true, 200, std::nullopt, ""}, std::nullopt},
      {"accepted with a Retry-After", {true, 200, seconds(30), ""}, std::nullopt},
      {"a failure without one", {false, 500, std::nullopt, ""}, std::nullopt},
      {"no answer", {false, 0, std::nullopt, ""}, std::nullopt},
      {"429 without Retry-After", {false, 429, std::nullopt, ""}, seconds(0)},
      {"429 with one", {false, 429, seconds(30), ""}, seconds(30)},
      {"503 with one", {false, 503, seconds(7), ""}, seconds(7)},
      {"a Retry-After beyond the longest pause", {false, 429, seconds(86400), ""}, seconds(600)},
  };
  for (const Case& c : cases) EXPECT_EQ(requested_pause(c.outcome), c.pause) << c.name;
}

}  // namespace
}  // namespace stormlark
