#include "lzw.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace stormlark {

namespace {

// Reads one UTF-8 character at p, advancing p; false on malformed input
// (overlong forms, surrogates and values above U+10FFFF included).
inline bool next_scalar(const unsigned char*& p, const unsigned char* end, std::uint32_t& out) {
  const unsigned char lead = *p;
  if (lead < 0x80) [[likely]] {
    out = lead;
    ++p;
    return true;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    // Two bytes: every dictionary code up to 2047, so most of a frame. With
    // these leads the value can be neither overlong nor a surrogate.
    if (end - p < 2 || (p[1] & 0xC0) != 0x80) return false;
    out = (static_cast<std::uint32_t>(lead & 0x1F) << 6) | (p[1] & 0x3F);
    p += 2;
    return true;
  }
  std::size_t length;
  std::uint32_t value;
  std::uint32_t minimum;
  if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (static_cast<std::size_t>(end - p) < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = p[k];
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  p += length;
  return true;
}

inline std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// A phrase is always a stretch of the output decoded so far: every entry is
// the previous phrase plus the first character of the next one, and those
// lie side by side in the output.
struct Slice {
  std::uint32_t offset;
  std::uint32_t length;
};
static_assert(MAX_DECODED_BYTES <= UINT32_MAX, "slices hold 32-bit offsets");

// The output is written into a buffer kept at least SLACK bytes longer than
// the text so far, so that short phrases can be copied 16 bytes at a time.
constexpr std::size_t SLACK = 16;

class Output {
 public:
  explicit Output(std::size_t expected) { buffer_.resize(expected + SLACK); }

  std::size_t size() const { return size_; }
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(buffer_[i]); }

  // Most literals are ASCII; this is the short path for them.
  void ascii(char c) {
    room(1);
    buffer_[size_++] = c;
  }

  void literal(std::uint32_t c) {
    room(4);
    char* d = buffer_.data() + size_;
    if (c < 0x80) {
      d[0] = static_cast<char>(c);
      size_ += 1;
    } else if (c < 0x800) {
      d[0] = static_cast<char>(0xC0 | (c >> 6));
      d[1] = static_cast<char>(0x80 | (c & 0x3F));
      size_ += 2;
    } else if (c < 0x10000) {
      d[0] = static_cast<char>(0xE0 | (c >> 12));
      d[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      d[2] = static_cast<char>(0x80 | (c & 0x3F));
      size_ += 3;
    } else {
      d[0] = static_cast<char>(0xF0 | (c >> 18));
      d[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      d[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      d[3] = static_cast<char>(0x80 | (c & 0x3F));
      size_ += 4;
    }
  }

  // Appends the earlier stretch [from, from + length) of the output.
  void repeat(std::size_t from, std::size_t length) {
    room(length);
    char* base = buffer_.data();  // after room(): it may have moved
    if (length <= SLACK) {
      // Through a copy: the 16 bytes read may run into the bytes written.
      char chunk[SLACK];
      std::memcpy(chunk, base + from, SLACK);
      std::memcpy(base + size_, chunk, SLACK);
    } else {
      std::memcpy(base + size_, base + from, length);  // from + length <= size_
    }
    size_ += length;
  }

  std::string take() && {
    buffer_.resize(size_);
    return std::move(buffer_);
  }

 private:
  void room(std::size_t extra) {
    if (size_ + extra + SLACK > buffer_.size()) [[unlikely]]
      buffer_.resize(std::max(2 * buffer_.size(), size_ + extra + SLACK));
  }

  std::string buffer_;
  std::size_t size_ = 0;
};

common::Error too_long() { return common::make_error("decoded text exceeds 64 MiB"); }
common::Error malformed() { return common::make_error("frame text is not valid UTF-8"); }

}  // namespace

common::Result<std::string> decode_lzw(std::string_view text) {
  if (text.empty()) return std::string();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();

  // Feed frames expand to about three times their UTF-8 length.
  Output out(std::min(text.size() * 4, MAX_DECODED_BYTES));
  std::vector<Slice> dictionary;  // code 256 + i is dictionary[i]
  dictionary.reserve(text.size());

  std::uint32_t code = 0;
  if (!next_scalar(p, end, code)) return malformed();
  out.literal(code);
  Slice previous{0, static_cast<std::uint32_t>(out.size())};

  while (p < end) {
    if (!next_scalar(p, end, code)) [[unlikely]]
      return malformed();
    const std::size_t start = out.size();
    // The UTF-8 length of this phrase's first character, taken from where the
    // phrase is known rather than read back from the bytes just written.
    std::size_t first_of_phrase;
    if (code < 0x80) {
      if (start + 1 > MAX_DECODED_BYTES) return too_long();
      out.ascii(static_cast<char>(code));
      first_of_phrase = 1;
    } else if (code < 256) {
      if (start + 2 > MAX_DECODED_BYTES) return too_long();
      out.literal(code);
      first_of_phrase = 2;
    } else if (code - 256 < dictionary.size()) {
      const Slice entry = dictionary[code - 256];
      if (start + entry.length > MAX_DECODED_BYTES) return too_long();
      first_of_phrase = utf8_length(out.at(entry.offset));
      out.repeat(entry.offset, entry.length);
    } else {
      // Not assigned yet: the previous phrase and its own first character.
      first_of_phrase = utf8_length(out.at(previous.offset));
      if (start + previous.length + first_of_phrase > MAX_DECODED_BYTES) return too_long();
      out.repeat(previous.offset, previous.length);
      out.repeat(previous.offset, first_of_phrase);
    }
    dictionary.push_back(
        Slice{previous.offset, static_cast<std::uint32_t>(previous.length + first_of_phrase)});
    previous = Slice{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(out.size() - start)};
  }
  return std::move(out).take();
}

}  // namespace stormlark
