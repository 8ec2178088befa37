/*
 * Reads and reshapes alert rounds by asking the variant which kind it holds. The two round_tally
 * functions give access to the strikes a round stands for, and merge_rounds builds on them to fold
 * two unsent rounds into one. The remaining functions turn a strike round into a summary or give
 * the texts that name a round.
 */
#include "alert_rounds.hpp"

#include "utc_time_text.hpp"

#include <fmt/format.h>

namespace stormlark {

// The pointer leads into `round` itself and lives no longer than it does.
const StrikeTally* round_tally(const AlertRound& round) {
  if (const auto* strike = std::get_if<StrikeRound>(&round)) return &strike->tally;
  if (const auto* summary = std::get_if<SummaryRound>(&round)) return &summary->tally;
  return nullptr;
}

StrikeTally* round_tally(AlertRound& round) {
  // as_const picks the const overload; without it this function would call itself without end.
  // Casting const away is allowed because `round` came in as non-const.
  return const_cast<StrikeTally*>(round_tally(std::as_const(round)));
}

// Both rounds must have a tally, as neither pointer is tested for null.
AlertRound merge_rounds(AlertRound waiting, AlertRound later) {
  StrikeTally tally = *round_tally(waiting);
  tally.merge(*round_tally(later));
  // Read before `waiting` may be moved from below.
  const bool starts_storm = std::holds_alternative<StrikeRound>(waiting) && std::get<StrikeRound>(waiting).starts_storm;
  AlertRound merged = std::holds_alternative<StrikeRound>(later) || !std::holds_alternative<StrikeRound>(waiting)
                          ? std::move(later)
                          : std::move(waiting);
  *round_tally(merged) = tally;
  // Still the first news of its storm: the lane's count from an older storm
  // must not be added to it.
  if (auto* strike = std::get_if<StrikeRound>(&merged)) strike->starts_storm = strike->starts_storm || starts_storm;
  return merged;
}

AlertRound as_summary(AlertRound round) {
  if (auto* strike = std::get_if<StrikeRound>(&round)) return SummaryRound{strike->tally};
  return round;
}

std::string round_name(const AlertRound& round) {
  if (const auto* strike = std::get_if<StrikeRound>(&round))
    return fmt::format("the alert of {} UTC", utc_clock_time(strike->strike.time));
  if (const auto* summary = std::get_if<SummaryRound>(&round))
    return fmt::format("the summary of {} UTC", utc_clock_time(summary->tally.newest.time));
  if (const auto* approach = std::get_if<ApproachRound>(&round))
    return fmt::format("the approach warning of {} UTC", utc_clock_time(approach->warning.time_ns));
  return "the all-clear";
}

const char* round_kind_suffix(const AlertRound& round) {
  if (std::holds_alternative<SummaryRound>(round)) return " (summary)";
  if (std::holds_alternative<AllClearRound>(round)) return " (all-clear)";
  if (std::holds_alternative<ApproachRound>(round)) return " (approach)";
  return "";
}

}  // namespace stormlark
