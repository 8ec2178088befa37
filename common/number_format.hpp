#pragma once
// The number forms every console line, URL and alert uses.

#include <string>

namespace common {

// Fewest digits that read back to the same double, always laid out
// positionally (1e23 -> "100000000000000000000000", 1e-7 -> "0.0000001"),
// integral values without a point, "NaN", "inf", "-inf", "-0".
std::string format_plain(double value);

// Exactly `decimals` digits after the point, the nearest such number to the
// double's exact binary value, an exact tie going to the even digit.
std::string format_fixed(double value, int decimals);

}  // namespace common
