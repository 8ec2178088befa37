/*
 * Decides for each strike whether it is pushed at once, held back or held for a short wait, and
 * hands out what falls due as time passes. A strike goes into since_last_round_ first; start_round
 * then takes that tally, empties it and restarts the cooldown, so each round that stands for
 * strikes passes through it. Callers run advance before on_strike, so that a storm whose quiet
 * time is over is closed before the new strike is judged. The start and end of the storm itself
 * are kept by storm_.
 */
#include "alert_policy.hpp"

#include <algorithm>

namespace stormlark {

void StrikeTally::add(const StrikeSpot& spot) {
  // The count is tested first because an empty tally's nearest has distance 0, which no real
  // strike could beat. On equal distances the earlier strike stays.
  if (strikes == 0 || spot.distance_km < nearest.distance_km) nearest = spot;
  newest = spot;
  ++strikes;
}

void StrikeTally::merge(const StrikeTally& later) {
  // An empty tally's newest is only a default spot and would overwrite the real one below.
  if (later.strikes == 0) return;
  if (strikes == 0 || later.nearest.distance_km < nearest.distance_km) nearest = later.nearest;
  newest = later.newest;
  strikes += later.strikes;
}

AlertPolicy::AlertPolicy(AlertPolicySettings settings)
    : settings_(settings), storm_(settings.all_clear.value_or(std::chrono::milliseconds(QUIET_STORM_END))) {}

// Needs at least one counted strike: an empty tally's distance of 0 would pull nearest_alerted_km_
// to 0, and no strike farther than that could break through.
StrikeTally AlertPolicy::start_round(Clock::time_point now) {
  const StrikeTally tally = since_last_round_;
  // The round names the nearest of its strikes, so that distance counts as
  // alerted for the break-through rule.
  nearest_alerted_km_ = std::min(nearest_alerted_km_, tally.nearest.distance_km);
  since_last_round_ = {};
  held_closer_km_.reset();
  last_round_ = now;
  return tally;
}

// The end is inclusive: a round at 1 s with a 60 s cooldown is over at 61 s. Without a cooldown
// this is false, so on_strike tests that case itself.
bool AlertPolicy::cooldown_over(Clock::time_point now) const {
  return settings_.cooldown && now >= last_round_ + *settings_.cooldown;
}

std::vector<PolicyEvent> AlertPolicy::advance(Clock::time_point now) {
  std::vector<PolicyEvent> events;
  const bool storm_over = storm_.over_by(now);
  // What the storm held back goes out before it ends: the held closer strike
  // as its alert, or else a summary of the strikes no round has told of.
  if (held_closer_km_ && (storm_over || cooldown_over(now) ||
                          (last_break_through_ && now >= *last_break_through_ + BREAK_THROUGH_SPACING))) {
    last_break_through_ = now;
    events.push_back({PolicyEvent::Kind::CloserStrikeDue, start_round(now)});
  } else if (since_last_round_.strikes > 0 && (storm_over || cooldown_over(now))) {
    events.push_back({PolicyEvent::Kind::Summary, start_round(now)});
  }
  if (storm_.close_if_over(now)) {
    if (settings_.all_clear) events.push_back({PolicyEvent::Kind::AllClear, {}});
    // nearest_alerted_km_ and last_round_ may stay, since the first strike of the next storm sets
    // both.
    since_last_round_ = {};
    held_closer_km_.reset();
    last_break_through_.reset();
  }
  return events;
}

StrikeDecision AlertPolicy::on_strike(Clock::time_point now, StrikeSpot spot) {
  spot.seen = now;
  const double distance_km = spot.distance_km;
  const bool starts_storm = !storm_.active();
  // Set before start_round takes its minimum, which could otherwise keep a smaller distance from
  // the storm before.
  if (starts_storm) nearest_alerted_km_ = distance_km;
  storm_.on_strike(now);
  since_last_round_.add(spot);

  using Kind = StrikeDecision::Kind;
  if (starts_storm || cooldown_over(now) || !settings_.cooldown)
    return {Kind::Alert, starts_storm, start_round(now), {}};

  const auto cooldown_left =
      std::chrono::duration_cast<std::chrono::milliseconds>(last_round_ + *settings_.cooldown - now);
  // With 20 km as the nearest alerted, the limit is 16 km: 16.1 is held back, 16 goes on.
  if (distance_km > BREAK_THROUGH_RATIO * nearest_alerted_km_) return {Kind::HeldBack, false, {}, cooldown_left};
  if (!last_break_through_ || now - *last_break_through_ >= BREAK_THROUGH_SPACING) {
    last_break_through_ = now;
    return {Kind::Alert, false, start_round(now), {}};
  }
  // Only the nearest waiting strike goes out when the spacing has passed.
  if (held_closer_km_ && distance_km > *held_closer_km_) return {Kind::HeldBack, false, {}, cooldown_left};
  // Only the distance is kept; the strike itself is already in since_last_round_ and goes out with
  // that tally.
  held_closer_km_ = distance_km;
  return {Kind::HeldCloser, false, {},
          std::chrono::duration_cast<std::chrono::milliseconds>(*last_break_through_ + BREAK_THROUGH_SPACING - now)};
}

void AlertPolicy::on_feed_up(Clock::time_point now) { storm_.on_feed_up(now); }

void AlertPolicy::on_feed_down() { storm_.on_feed_down(); }

std::optional<AlertPolicy::Clock::time_point> AlertPolicy::next_due() const {
  // The earliest of up to three times wins: the storm's own, the end of the break-through spacing
  // and the end of the cooldown. The last counts only while strikes are untold, as its end would
  // otherwise give no event.
  std::optional<Clock::time_point> due = storm_.due();
  const auto sooner = [&due](Clock::time_point when) {
    if (!due || when < *due) due = when;
  };
  if (held_closer_km_ && last_break_through_) sooner(*last_break_through_ + BREAK_THROUGH_SPACING);
  if (since_last_round_.strikes > 0 && settings_.cooldown) sooner(last_round_ + *settings_.cooldown);
  return due;
}

std::optional<PolicyMemory> AlertPolicy::memory(Clock::time_point now) const {
  const std::optional<StormSpanMemory> storm = storm_.memory(now);
  if (!storm) return std::nullopt;
  return PolicyMemory{*storm, last_round_, last_break_through_, nearest_alerted_km_, since_last_round_};
}

void AlertPolicy::leave_storm() {
  storm_.forget();
  since_last_round_ = {};
  held_closer_km_.reset();
  last_break_through_.reset();
}

void AlertPolicy::resume(const PolicyMemory& memory) {
  storm_.resume(memory.storm);
  last_round_ = memory.last_round;
  last_break_through_ = memory.last_break_through;
  nearest_alerted_km_ = memory.nearest_alerted_km;
  since_last_round_ = memory.untold;
  held_closer_km_.reset();
}

}  // namespace stormlark
