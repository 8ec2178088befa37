/*
 * Checks how alert rounds are merged, turned into summaries and named. Small builders make rounds
 * with chosen times and tallies, and described flattens a round into one line, so that each table
 * row compares the name, count, nearest distance and storm flag at once.
 */
#include "alert_rounds.hpp"

#include "common/number_format.hpp"

#include <gtest/gtest.h>

#include <string>

namespace stormlark {
namespace {

// 2024-06-01 15:04:05 UTC, in nanoseconds since the epoch.
constexpr std::int64_t ROUND_TIME = 1'717'254'245'000'000'000;
constexpr std::int64_t ROUND_SECOND = 1'000'000'000;

// The newest strike lies 1 km farther out than the nearest, so that mixing up the two would show
// in the distance.
StrikeTally round_tally_of(std::uint64_t strikes, double nearest_km, std::int64_t newest_time) {
  return {strikes, {nearest_km, 0, 0, newest_time, {}}, {nearest_km + 1, 0, 0, newest_time, {}}};
}

// The strike and its tally get the same time, so the name follows this report's time.
AlertRound report_round(std::int64_t time, std::uint64_t strikes, double nearest_km, bool starts_storm = false) {
  StrikeRound round;
  round.strike.time = time;
  round.tally = round_tally_of(strikes, nearest_km, time);
  round.starts_storm = starts_storm;
  return round;
}

AlertRound summary_round(std::int64_t newest, std::uint64_t strikes, double nearest_km) {
  return SummaryRound{round_tally_of(strikes, nearest_km, newest)};
}

// Gives, for example, "the alert of 15:04:06 UTC 2@5 first": two strikes, the nearest 5 km away,
// in the first round of a storm.
std::string described(const AlertRound& round) {
  std::string text = round_name(round);
  if (const StrikeTally* counted = round_tally(round))
    text += " " + std::to_string(counted->strikes) + "@" + common::format_plain(counted->nearest.distance_km);
  if (const auto* report = std::get_if<StrikeRound>(&round); report && report->starts_storm) text += " first";
  return text + round_kind_suffix(round);
}

TEST(AlertRounds, MergingKeepsTheNewestReportAndCountsEveryStrike) {
  struct Case {
    const char* name;
    AlertRound waiting;
    AlertRound later;
    std::string expected;
  };
  // In the first case 2 and 4 strikes add up to 6, and the nearest stays the waiting round's 3 km
  // although the later report gives the name. In the second the report at 15:04:05 stays, but
  // takes 2 km from the summary and counts 1 + 3 strikes.
  const Case cases[] = {
      {"a newer strike report replaces the waiting one",
       report_round(ROUND_TIME, 2, 3), report_round(ROUND_TIME + 2 * ROUND_SECOND, 4, 9), "the alert of 15:04:07 UTC 6@3"},
      {"a summary of later strikes joins the waiting report, which stays",
       report_round(ROUND_TIME, 1, 5), summary_round(ROUND_TIME + 60 * ROUND_SECOND, 3, 2), "the alert of 15:04:05 UTC 4@2"},
      {"a report after a waiting summary replaces it",
       summary_round(ROUND_TIME, 3, 2), report_round(ROUND_TIME + ROUND_SECOND, 1, 8), "the alert of 15:04:06 UTC 4@2"},
      {"two summaries become one, named by the newest strike",
       summary_round(ROUND_TIME, 3, 2), summary_round(ROUND_TIME + 9 * ROUND_SECOND, 1, 1), "the summary of 15:04:14 UTC 4@1 (summary)"},
      {"the first report of a storm stays the first when a newer one replaces it",
       report_round(ROUND_TIME, 1, 5, true), report_round(ROUND_TIME + ROUND_SECOND, 1, 6), "the alert of 15:04:06 UTC 2@5 first"},
  };
  for (const Case& c : cases) EXPECT_EQ(described(merge_rounds(c.waiting, c.later)), c.expected) << c.name;
}

TEST(AlertRounds, NamesAndSummaries) {
  struct Case {
    const char* name;
    AlertRound round;
    std::string expected;
  };
  // One nanosecond short of 15:04:06 must still read 15:04:05.
  const Case cases[] = {
      {"named by the second its strike came in, not rounded up", report_round(ROUND_TIME + ROUND_SECOND - 1, 1, 5),
       "the alert of 15:04:05 UTC 1@5"},
      {"a report as a summary, when its storm has ended", as_summary(report_round(ROUND_TIME, 3, 4)),
       "the summary of 15:04:05 UTC 3@4 (summary)"},
      {"the all-clear stays what it is", as_summary(AllClearRound{}), "the all-clear (all-clear)"},
  };
  for (const Case& c : cases) EXPECT_EQ(described(c.round), c.expected) << c.name;
}

}  // namespace
}  // namespace stormlark
