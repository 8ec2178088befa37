#pragma once
// Time bounds given in the environment, in seconds.

#include "common/error.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

// A positive decimal number of seconds, fractions allowed ("30", "0.5"), at
// most a day. Anything else is refused: a bound that silently became zero
// or endless would undo its purpose.
common::Result<std::chrono::milliseconds> parse_duration_seconds(std::string_view text);

// The same, or 0 (in any plain spelling: "0", "0.0") for no bound at all,
// which gives no value.
common::Result<std::optional<std::chrono::milliseconds>> parse_duration_seconds_or_off(std::string_view text);

// Seconds in plain number form ("30", "0.5") for messages and help.
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace stormlark
