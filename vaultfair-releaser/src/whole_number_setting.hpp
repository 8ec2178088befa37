#pragma once
// Whole-number settings read from the environment, all checked the same way
// so that every one refuses the same mistakes with the same message.

#include "common/error.hpp"

#include <string_view>

namespace releaser {

// `text` as a number from 1 to `max`. Decimal digits only: a sign, a blank,
// a fraction or a unit ("5s") is refused rather than read in part, since a
// setting read differently from what was meant is worse than a run that
// stops before the build.
common::Result<int> parse_whole_number_setting(std::string_view variable, std::string_view text, int max);

}  // namespace releaser
