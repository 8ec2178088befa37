/*
 * Limits how fast messages go out with a token bucket. tokens_ is the count as it stood at
 * counted_at_; it refills by one per interval, up to the burst. A caller asks ready_at() when a
 * round may go and reports what happened through spend() or refused().
 */
#include "push_budget.hpp"

#include "deployment_settings.hpp"
#include "duration_setting.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace stormlark {

namespace {

constexpr std::uint32_t MAX_PUSH_BURST = 100000;

// from_chars takes no plus sign or leading space and stops at the first character that is no
// digit, so "12x" fails the end check.
common::Result<std::uint32_t> parse_burst(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > MAX_PUSH_BURST)
    return common::make_error(
        fmt::format("\"{}\" is not a whole number of messages from 1 to {}", text, MAX_PUSH_BURST));
  return value;
}

}  // namespace

common::Result<PushBudgetSettings> push_budget_settings_from_env() {
  PushBudgetSettings settings;
  if (const auto burst = configured_value(Setting::PushBurst)) {
    auto parsed = parse_burst(*burst);
    if (!parsed) return invalid_setting(Setting::PushBurst, parsed.error());
    settings.burst = *parsed;
  }
  if (const auto interval = configured_value(Setting::PushInterval)) {
    auto parsed = parse_duration_seconds(*interval);
    if (!parsed) return invalid_setting(Setting::PushInterval, parsed.error());
    settings.interval = *parsed;
  }
  return settings;
}

PushBudget::PushBudget(PushBudgetSettings settings, Clock::time_point now)
    : settings_(settings), tokens_(settings.burst), counted_at_(now) {}

double PushBudget::tokens_at(Clock::time_point now) const {
  // A time before counted_at_ counts as no time passed, so it takes no tokens away. With burst 5,
  // interval 10 s and 1 token, 25 s later there are 3.5.
  const std::chrono::duration<double> elapsed = std::max(now - counted_at_, Clock::duration::zero());
  const std::chrono::duration<double> interval = settings_.interval;
  return std::min<double>(settings_.burst, tokens_ + elapsed / interval);
}

PushBudget::Clock::time_point PushBudget::ready_at(std::uint32_t messages, Clock::time_point now) const {
  // The bucket never holds more than the burst, so a larger round waits for a full one; uncapped,
  // it would be put off forever.
  const double wanted = std::min(messages, settings_.burst);
  const double missing = wanted - tokens_at(now);
  Clock::time_point ready = now;
  if (missing > 0) {
    const std::chrono::duration<double> interval = settings_.interval;
    // Rounded up so that the tokens are there when the time comes: 0.5 missing at 10 s each is 5
    // s.
    ready += std::chrono::ceil<Clock::duration>(interval * missing);
  }
  return std::max(ready, paused_until_);
}

void PushBudget::spend(std::uint32_t messages, Clock::time_point now) {
  // May go below zero for a round larger than the burst: the debt is paid
  // before the next round.
  tokens_ = tokens_at(now) - messages;
  // Never moves back, or the same stretch of time would refill the bucket twice.
  counted_at_ = std::max(now, counted_at_);
}

void PushBudget::refused(Clock::time_point now, Clock::time_point resume) {
  tokens_ = 0;
  counted_at_ = std::max(now, counted_at_);
  // A shorter pause does not cut a longer one already set.
  paused_until_ = std::max(paused_until_, resume);
}

}  // namespace stormlark
