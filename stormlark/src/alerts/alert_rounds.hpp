#pragma once
// Alert rounds: what one push per language tells. A strike round reports a
// strike (and sums up those before it since the last alert), a summary
// round only sums up strikes that no round has told of, and the all-clear
// says the storm is over.

#include "alert_policy.hpp"
#include "evaluation.hpp"
#include "storm_tracker.hpp"
#include "strike_message.hpp"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace stormlark {

class PlaceSlot;

struct StrikeRound {
  StrikeMessage strike;
  StrikeEvaluation evaluation;
  // The strike's place name when it was known at once; else the lookup
  // under way (`pending_place`), or none, looked up when the round goes out.
  std::optional<std::string> place;
  std::shared_ptr<PlaceSlot> pending_place;
  std::vector<std::string> used_detector_lines;
  StrikeTally tally;  // the strikes this round stands for, itself included
  bool starts_storm = false;
};

struct SummaryRound {
  StrikeTally tally;
};

struct AllClearRound {};

// A storm cell expected within the radius: it tells of no strike inside,
// so it neither starts nor obeys the strike cooldown.
struct ApproachRound {
  ApproachWarning warning;
};

using AlertRound = std::variant<StrikeRound, SummaryRound, AllClearRound, ApproachRound>;

// The strikes a strike or summary round stands for; none for the all-clear
// or an approach warning.
const StrikeTally* round_tally(const AlertRound& round);
StrikeTally* round_tally(AlertRound& round);

// `later`, a strike or summary round, taking the place of `waiting`, one of
// the same kinds that has not gone out: the newer strike report if there is
// one (else the waiting one's), standing for the strikes of both.
AlertRound merge_rounds(AlertRound waiting, AlertRound later);

// A strike round still waiting when its storm has ended, as the summary of
// its strikes; other rounds as they are.
AlertRound as_summary(AlertRound round);

// "the alert of 15:04:05 UTC" (the strike's time), "the summary of 15:04:05
// UTC" (its newest strike's), "the all-clear", "the approach warning of
// 15:04:05 UTC" (the strike time it was decided at).
std::string round_name(const AlertRound& round);

// " (summary)", " (all-clear)", " (approach)", or nothing for a strike
// round: what the console adds to a push's outcome line.
const char* round_kind_suffix(const AlertRound& round);

}  // namespace stormlark
