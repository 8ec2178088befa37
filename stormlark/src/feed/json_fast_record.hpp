#pragma once
// A fast path in front of the strict record reader (json_record.hpp) for
// records made of numbers, such as the strikes of the live feed.
//
// It reads only a plain form and gives nothing for anything else, never an
// error: the caller then hands the text to read_json_record, which decides
// whether it is a record and words the error. The strict reader stays the one
// place that defines a valid record; whatever this reader accepts, the strict
// one accepts as the same record (strike_message_fast_fuzz checks that for
// any input).
//
// The plain form: an object per record, keys exactly the field names (no
// escapes), each field once and none missing, no unknown keys; integers
// written -?(0|[1-9][0-9]*) within int64 (not "-0"); doubles written the same
// way or with a fraction, no exponent, within the range of a double (not
// negative zero); JSON whitespace between tokens; at most
// MAX_FAST_RECORD_BYTES of text.
//
// Why: the strict reader handles every form through Boost.JSON's event
// parser and a table-driven handler, about 14,900 instructions for a feed
// frame of 400 bytes; this reader takes about 2,300 for the same frame
// (callgrind, frame_path_bench stages:2), because it expects field names and
// number shapes instead of discovering them. See bench/README.md,
// "Instructions per frame".

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace common {

// Longer texts are left to the strict reader: the fast path copies the text
// to a buffer on the stack. Feed frames decode to under 2 KiB.
inline constexpr std::size_t MAX_FAST_RECORD_BYTES = 16 * 1024;

// Field types it reads: std::int64_t, double, and std::vector of records.
template <class T>
std::optional<T> read_json_record_fast(std::string_view text);

// The same into an existing record, whose vectors keep their memory for the
// next text: a reader called for every frame then allocates nothing. On
// false the record holds a mix of old and new values.
template <class T>
bool read_json_record_fast_into(std::string_view text, T& record);

namespace json_fast_detail {

// Bytes of zeros behind the copied text: every read below looks at most 16
// bytes ahead of a position inside the text, and a zero byte matches no token,
// so no read needs a bound check of its own.
inline constexpr std::size_t PADDING = 16;

// The exact powers of ten a double holds, for decimals of at most 15 digits.
inline constexpr double POW10[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

inline std::uint64_t load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

inline unsigned digit_at(const char* p) { return static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0'; }

inline const char* skip_whitespace(const char* p) {
  // Compact text has none: one comparison finds that.
  while (static_cast<unsigned char>(*p) <= ' ' && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

// A key as it is written (the name and its closing quote, or in the compact
// form its separator, quotes and colon too) as two little-endian words with
// masks, compared with the text in two loads.
struct KeyPattern {
  std::uint64_t word[2] = {0, 0};
  std::uint64_t mask[2] = {0, 0};
  std::size_t length = 0;
};

constexpr KeyPattern key_pattern(std::string_view before, std::string_view name, std::string_view after) {
  KeyPattern pattern;
  std::size_t at = 0;
  for (std::string_view part : {before, name, after}) {
    for (char c : part) {
      if (at < 2 * sizeof(std::uint64_t)) {
        pattern.word[at / 8] |= std::uint64_t{static_cast<unsigned char>(c)} << (8 * (at % 8));
        pattern.mask[at / 8] |= std::uint64_t{0xFF} << (8 * (at % 8));
      }
      ++at;
    }
  }
  pattern.length = at;  // over 16: too long to compare this way
  return pattern;
}

inline bool key_matches(const char* p, const KeyPattern& key) {
  return ((load64(p) & key.mask[0]) ^ key.word[0]) + ((load64(p + 8) & key.mask[1]) ^ key.word[1]) == 0;
}

// The numbers below stop at the first byte that cannot continue them and
// leave it to the caller, which takes only a separator or whitespace there:
// a fraction or exponent behind an integer, an exponent behind a decimal or a
// digit behind a leading zero ends the plain form that way, with no test of
// its own here (2,683 -> 2,397 instructions per feed frame for this reader;
// callgrind, frame_path_bench stages:2).

// -?(0|[1-9][0-9]*) within int64.
inline const char* read_value(const char* p, std::int64_t& out) {
  const bool negative = *p == '-';
  p += negative;
  const char* const first = p;
  std::uint64_t value = digit_at(p);
  if (value > 9) return nullptr;
  ++p;
  if (value != 0) {
    for (unsigned d; (d = digit_at(p)) <= 9; ++p) value = value * 10 + d;  // wraps only past 19 digits
    if (p - first > 19) return nullptr;
  }
  // Up to 2^63 - 1, or 2^63 when negative; "-0" wraps round and is left to
  // the strict reader.
  if (value - negative > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
  out = static_cast<std::int64_t>(negative ? 0 - value : value);
  return p;
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?, as the double nearest to it, which is what the
// strict reader gives (see json_reader.cpp, NumberShape). With at most 15
// digits in all, the digits as an integer m are below 2^53 and the
// fraction's f digits at most 15, so m and 10^f are exact doubles and
// m / 10^f is one correctly rounded division. Longer numbers (a position
// written to full precision) are converted from their text, as the strict
// reader converts them: still a third of the strict reader's cost for such
// frames (callgrind, decode_bench BM_ParseStrikeMessage, positions of 17
// digits: 45,284 -> 14,066 instructions per frame).
inline const char* read_value(const char* p, double& out) {
  const char* const start = p;
  const bool negative = *p == '-';
  p += negative;
  const char* const first = p;
  std::uint64_t mantissa = digit_at(p);
  if (mantissa > 9) return nullptr;
  ++p;
  if (mantissa != 0)
    for (unsigned d; (d = digit_at(p)) <= 9; ++p) mantissa = mantissa * 10 + d;  // wraps only past 19 digits
  std::size_t digits = static_cast<std::size_t>(p - first);
  std::size_t fraction = 0;
  if (*p == '.') {
    const char* const point = ++p;
    for (unsigned d; (d = digit_at(p)) <= 9; ++p) mantissa = mantissa * 10 + d;
    fraction = static_cast<std::size_t>(p - point);
    if (fraction == 0) return nullptr;
    digits += fraction;
  }
  if (digits > 15) {
    const auto [end, error] = std::from_chars(start, p, out);
    // Out of range, or negative zero: left to the strict reader.
    if (end != p || error != std::errc() || (negative && out == 0)) return nullptr;
    return p;
  }
  if (negative && mantissa == 0) return nullptr;  // negative zero: left to the strict reader
  const double magnitude = static_cast<double>(mantissa) / POW10[fraction];
  out = negative ? -magnitude : magnitude;
  return p;
}

template <class T>
const char* read_record(const char* p, T& record);

template <class T>
const char* read_value(const char* p, std::vector<T>& elements) {
  if (*p != '[') return nullptr;
  elements.clear();  // keeps the memory
  p = skip_whitespace(p + 1);
  if (*p == ']') return p + 1;
  // As the strict reader does: room for a few at once.
  if (elements.capacity() == 0) elements.reserve(std::clamp<std::size_t>(256 / sizeof(T), 1, 8));
  for (;;) {
    p = read_record(p, elements.emplace_back());
    if (p == nullptr) return nullptr;
    p = skip_whitespace(p);
    if (*p == ']') return p + 1;
    if (*p != ',') return nullptr;
    p = skip_whitespace(p + 1);
  }
}

template <class T>
struct RecordKeys {
  using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
  static constexpr std::size_t count = boost::mp11::mp_size<Members>::value;
  static_assert(count <= 64, "fields are tracked in one 64-bit mask");

  static constexpr std::array<KeyPattern, count> make(bool compact) {
    std::array<KeyPattern, count> keys{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members>([&](auto member) {
      const std::string_view name = decltype(member)::name;
      keys[i] = compact ? key_pattern(i == 0 ? "\"" : ",\"", name, "\":") : key_pattern("", name, "\"");
      ++i;
    });
    return keys;
  }
  static constexpr bool fits(const std::array<KeyPattern, count>& keys) {
    return std::all_of(keys.begin(), keys.end(), [](const KeyPattern& key) { return key.length <= PADDING; });
  }
  // Name and closing quote: "time\"".
  static constexpr std::array<KeyPattern, count> keys = make(false);
  static_assert(fits(keys), "field names of at most 15 characters: a name and its quote are compared in 16 bytes");
  // In the compact form, in declaration order: "\"time\":", ",\"lat\":".
  static constexpr std::array<KeyPattern, count> in_order = make(true);
  static constexpr bool in_order_fits = fits(in_order);

  static constexpr std::uint64_t first(std::size_t n) {
    return n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  }
  static constexpr std::uint64_t ALL = first(count);
};

// The field whose name (and closing quote) starts at p, or `count` for none.
// Writers keep one order, so the field after the previous one is tried first.
template <class T>
std::size_t find_field(const char* p, std::size_t expected) {
  constexpr auto& keys = RecordKeys<T>::keys;
  if (expected < keys.size() && key_matches(p, keys[expected])) return expected;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (key_matches(p, keys[i])) return i;
  return keys.size();
}

template <class T>
const char* read_record(const char* p, T& record) {
  using Keys = RecordKeys<T>;
  if (*p != '{') return nullptr;
  ++p;
  // Fields read so far in declaration order.
  std::size_t in_order = 0;
  if constexpr (Keys::in_order_fits) {
    // Compact text with the keys in declaration order, the way writers send
    // it: each key is one comparison of its separator, name and colon, with
    // no search and no whitespace. Saves about a third of this reader's
    // instructions for a feed frame (4,100 -> 2,700; callgrind,
    // frame_path_bench stages:2).
    bool failed = false;
    boost::mp11::mp_for_each<boost::mp11::mp_iota_c<Keys::count>>([&](auto index) {
      if (failed || in_order != index) return;  // off the compact form since an earlier key
      constexpr KeyPattern key = Keys::in_order[index];
      if (!key_matches(p, key)) return;
      using Member = boost::mp11::mp_at_c<typename Keys::Members, index>;
      const char* const after = read_value(p + key.length, record.*Member::pointer);
      if (after == nullptr) {
        failed = true;
        return;
      }
      p = after;
      ++in_order;
    });
    if (failed) return nullptr;
    if (in_order == Keys::count && *p == '}') return p + 1;
  }

  // Any order and whitespace, from where the compact form ended.
  std::uint64_t seen = Keys::first(in_order);
  std::size_t expected = in_order;
  p = skip_whitespace(p);
  if (seen == 0) {
    if (*p == '}') return Keys::count == 0 ? p + 1 : nullptr;
  } else {
    if (*p == '}') return seen == Keys::ALL ? p + 1 : nullptr;
    if (*p != ',') return nullptr;
    p = skip_whitespace(p + 1);
  }
  for (;;) {
    if (*p != '"') return nullptr;
    ++p;
    const std::size_t field = find_field<T>(p, expected);
    if (field == Keys::count) return nullptr;  // unknown, escaped or malformed key
    const std::uint64_t bit = std::uint64_t{1} << field;
    if (seen & bit) return nullptr;  // given twice
    seen |= bit;
    p = skip_whitespace(p + Keys::keys[field].length);
    if (*p != ':') return nullptr;
    p = skip_whitespace(p + 1);
    boost::mp11::mp_with_index<Keys::count>(field, [&](auto index) {
      using Member = boost::mp11::mp_at_c<typename Keys::Members, index>;
      p = read_value(p, record.*Member::pointer);
    });
    if (p == nullptr) return nullptr;
    expected = field + 1;
    p = skip_whitespace(p);
    if (*p == '}') return seen == Keys::ALL ? p + 1 : nullptr;
    if (*p != ',') return nullptr;
    p = skip_whitespace(p + 1);
  }
}

}  // namespace json_fast_detail

template <class T>
bool read_json_record_fast_into(std::string_view text, T& record) {
  namespace detail = json_fast_detail;
  if (text.size() > MAX_FAST_RECORD_BYTES) return false;
  // Not zero-filled: only the copied text and the padding are ever read.
  char buffer[MAX_FAST_RECORD_BYTES + detail::PADDING];
  std::memcpy(buffer, text.data(), text.size());
  std::memset(buffer + text.size(), 0, detail::PADDING);
  const char* p = detail::read_record(detail::skip_whitespace(buffer), record);
  return p != nullptr && detail::skip_whitespace(p) == buffer + text.size();
}

template <class T>
std::optional<T> read_json_record_fast(std::string_view text) {
  std::optional<T> record(std::in_place);
  if (!read_json_record_fast_into(text, *record)) return std::nullopt;
  return record;
}

}  // namespace common
