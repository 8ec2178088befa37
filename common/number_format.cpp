#include "common/number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace common {

namespace {

std::string non_finite(double value) {
  if (std::isnan(value)) return "NaN";
  return value < 0 ? "-inf" : "inf";
}

// Values with at most one decimal (the feed's delays, on every status line)
// without std::to_chars. When the value is the double nearest to k / 10 for
// a whole k below 10^15, the fewest digits that read back are those of
// k / 10 itself: two decimals of at most 15 significant digits never round
// to the same double, so no shorter one reads back, and no other of the same
// length. Saves about 550 instructions per status line (callgrind, the
// notifier's status line in bench/frame_instructions.sh).
bool format_tenths(double value, std::string& out) {
  const double magnitude = std::fabs(value);
  const double scaled = magnitude * 10;
  if (!(scaled < 1e15)) return false;
  auto tenths = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(tenths) / 10 != magnitude) return false;
  char text[24];
  char* const end = text + sizeof text;
  char* p = end;
  if (tenths % 10 != 0) {
    *--p = static_cast<char>('0' + tenths % 10);
    *--p = '.';
  }
  tenths /= 10;
  do {
    *--p = static_cast<char>('0' + tenths % 10);
    tenths /= 10;
  } while (tenths != 0);
  if (std::signbit(value)) *--p = '-';
  out.assign(p, end);
  return true;
}

}  // namespace

std::string format_plain(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  if (std::string tenths; format_tenths(value, tenths)) return tenths;

  // Below 2^53 an integral double is exact and a fractional one needs all of
  // its integer digits to read back, so the shortest fixed form has the same
  // digits as the shortest scientific one laid out. Only very small values
  // are too long for the buffer.
  if (std::fabs(value) < 0x1p53) {
    char fixed[64];
    auto [end, ec] = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
    if (ec == std::errc()) return std::string(fixed, end);
  }

  // The scientific form of to_chars gives the shortest round-trip digits;
  // the fixed form would expand them to the exact binary value instead.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());

  // The value is 0.digits * 10^(exponent + 1): place the point accordingly.
  int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite(value);
  // to_chars with a precision rounds the exact binary value correctly, exact
  // ties to even, as printf does. The usual precisions fit on the stack.
  char buf[128];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec == std::errc()) return std::string(buf, end);

  // The longest form: a sign, the 309 integer digits of the largest double,
  // the point and the decimals (6 for a negative precision, which to_chars
  // takes as none given).
  const std::size_t after_point = decimals < 0 ? 6 : static_cast<std::size_t>(decimals);
  std::string out(1 + (std::numeric_limits<double>::max_exponent10 + 1) + 1 + after_point, '\0');
  auto [long_end, long_ec] =
      std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
  if (long_ec != std::errc()) throw std::logic_error("format_fixed: no room for the digits");
  out.resize(static_cast<std::size_t>(long_end - out.data()));
  return out;
}

}  // namespace common
