#include "strike_history.hpp"

#include <algorithm>

namespace stormlark {

namespace {

std::int64_t whole_second(StrikeHistory::Clock::time_point time) {
  return std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

void StrikeHistory::on_strike(Clock::time_point now, const LastStrike& strike) {
  last_ = strike;

  const std::int64_t second = whole_second(now);
  const auto kept = static_cast<std::int64_t>(SECONDS_KEPT);
  Second& slot = seconds_[static_cast<std::size_t>((second % kept + kept) % kept)];
  if (slot.second != second) slot = {second, 0, strike.distance_km};
  ++slot.strikes;
  slot.nearest_km = std::min(slot.nearest_km, strike.distance_km);
}

HomeState StrikeHistory::state(Clock::time_point now, bool storm_nearby) const {
  HomeState state;
  state.last = last_;
  state.storm_nearby = storm_nearby;
  const std::int64_t current = whole_second(now);
  const auto recent = std::chrono::seconds(RECENT_WINDOW).count();
  for (const Second& slot : seconds_) {
    if (slot.strikes == 0) continue;
    const std::int64_t age = current - slot.second;
    if (age < 0 || age >= static_cast<std::int64_t>(SECONDS_KEPT)) continue;
    state.strikes_30min += slot.strikes;
    if (age < recent) state.strikes_10min += slot.strikes;
    state.nearest_30min_km = std::min(state.nearest_30min_km.value_or(slot.nearest_km), slot.nearest_km);
  }
  return state;
}

std::optional<StrikeHistory::Clock::time_point> StrikeHistory::next_change(Clock::time_point now) const {
  const std::int64_t current = whole_second(now);
  const auto recent = std::chrono::seconds(RECENT_WINDOW).count();
  const auto kept = static_cast<std::int64_t>(SECONDS_KEPT);
  std::optional<std::int64_t> next;
  const auto sooner = [&next](std::int64_t second) {
    if (!next || second < *next) next = second;
  };
  for (const Second& slot : seconds_) {
    if (slot.strikes == 0) continue;
    const std::int64_t age = current - slot.second;
    if (age < 0 || age >= kept) continue;
    if (age < recent) sooner(slot.second + recent);
    sooner(slot.second + kept);
  }
  if (!next) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(*next));
}

std::vector<CountedSecond> StrikeHistory::counted_seconds(Clock::time_point now) const {
  const std::int64_t current = whole_second(now);
  std::vector<CountedSecond> seconds;
  for (const Second& slot : seconds_) {
    const std::int64_t age = current - slot.second;
    if (slot.strikes == 0 || age < 0 || age >= static_cast<std::int64_t>(SECONDS_KEPT)) continue;
    seconds.push_back({Clock::time_point(std::chrono::seconds(slot.second)), slot.strikes, slot.nearest_km});
  }
  std::sort(seconds.begin(), seconds.end(),
            [](const CountedSecond& a, const CountedSecond& b) { return a.second < b.second; });
  return seconds;
}

void StrikeHistory::resume(const std::optional<LastStrike>& last, const std::vector<CountedSecond>& seconds) {
  last_ = last;
  const auto kept = static_cast<std::int64_t>(SECONDS_KEPT);
  for (const CountedSecond& counted : seconds) {
    if (counted.strikes == 0) continue;
    const std::int64_t second = whole_second(counted.second);
    Second& slot = seconds_[static_cast<std::size_t>((second % kept + kept) % kept)];
    if (slot.second != second) slot = {second, 0, counted.nearest_km};
    slot.strikes += counted.strikes;
    slot.nearest_km = std::min(slot.nearest_km, counted.nearest_km);
  }
}

}  // namespace stormlark
