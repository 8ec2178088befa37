#pragma once
// The client side of a push server's rate limit: a token bucket that holds
// `burst` messages and gains one every `interval` (ntfy.sh's visitor limit:
// 60, then one per 5 s). Alerts are spent from it a whole round at a time,
// so no round is sent to be refused, and none is cut short after its first
// language. A refusal (429) or a Retry-After from the server empties it
// and pauses it as asked: the server knows best what is left.

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace stormlark {

inline constexpr std::uint32_t DEFAULT_PUSH_BURST = 60;
inline constexpr std::chrono::seconds DEFAULT_PUSH_INTERVAL{5};

struct PushBudgetSettings {
  std::uint32_t burst = DEFAULT_PUSH_BURST;
  std::chrono::milliseconds interval = DEFAULT_PUSH_INTERVAL;
};

// STORMLARK_PUSH_BURST (a whole number of messages, 1 to 100000) and
// STORMLARK_PUSH_INTERVAL (seconds); defaults when unset or empty.
common::Result<PushBudgetSettings> push_budget_settings_from_env();

class PushBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // Full at `now`.
  PushBudget(PushBudgetSettings settings, Clock::time_point now);

  // The earliest time, `now` or later, at which `messages` may go out. A
  // round larger than the whole burst goes out once the bucket is full.
  Clock::time_point ready_at(std::uint32_t messages, Clock::time_point now) const;

  void spend(std::uint32_t messages, Clock::time_point now);

  // The server refused a message: nothing is left, and nothing goes out
  // before `resume` (its Retry-After), if that is later.
  void refused(Clock::time_point now, Clock::time_point resume);

 private:
  double tokens_at(Clock::time_point now) const;

  PushBudgetSettings settings_;
  double tokens_;
  Clock::time_point counted_at_;
  Clock::time_point paused_until_{};
};

}  // namespace stormlark
