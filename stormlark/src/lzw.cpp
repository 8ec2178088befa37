#include "lzw.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace stormlark {

namespace {

// Reads one UTF-8 character at text[i], advancing i; false on malformed input
// (overlong forms, surrogates and values above U+10FFFF included).
bool next_scalar(std::string_view text, std::size_t& i, std::uint32_t& out) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    out = lead;
    ++i;
    return true;
  }
  std::size_t length;
  std::uint32_t value;
  std::uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - i < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
  out = value;
  i += length;
  return true;
}

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::size_t utf8_length(unsigned char lead) {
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

// Appends out[from, from + length) to out. Room is made first, so the source
// stays valid while it is copied.
void append_own_slice(std::string& out, std::size_t from, std::size_t length) {
  std::size_t needed = out.size() + length;
  if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  out.append(out.data() + from, length);
}

common::Error too_long() { return common::make_error("decoded text exceeds 64 MiB"); }

}  // namespace

common::Result<std::string> decode_lzw(std::string_view text) {
  std::string out;
  if (text.empty()) return out;
  out.reserve(std::min(text.size() * 4, MAX_DECODED_BYTES));
  std::vector<Slice> dictionary;  // code 256 + i is dictionary[i]
  dictionary.reserve(text.size() / 2);

  std::size_t i = 0;
  std::uint32_t code = 0;
  if (!next_scalar(text, i, code)) return common::make_error("frame text is not valid UTF-8");
  append_utf8(out, code);
  Slice previous{0, static_cast<std::uint32_t>(out.size())};

  while (i < text.size()) {
    if (!next_scalar(text, i, code)) return common::make_error("frame text is not valid UTF-8");
    const std::size_t start = out.size();
    if (code < 256) {
      if (start + (code < 0x80 ? 1 : 2) > MAX_DECODED_BYTES) return too_long();
      append_utf8(out, code);
    } else if (code - 256 < dictionary.size()) {
      const Slice entry = dictionary[code - 256];
      if (start + entry.length > MAX_DECODED_BYTES) return too_long();
      append_own_slice(out, entry.offset, entry.length);
    } else {
      // Not assigned yet: the previous phrase and its own first character.
      const std::size_t first = utf8_length(static_cast<unsigned char>(out[previous.offset]));
      if (start + previous.length + first > MAX_DECODED_BYTES) return too_long();
      append_own_slice(out, previous.offset, previous.length);
      append_own_slice(out, previous.offset, first);
    }
    const std::size_t first_of_phrase = utf8_length(static_cast<unsigned char>(out[start]));
    dictionary.push_back(
        Slice{previous.offset, static_cast<std::uint32_t>(previous.length + first_of_phrase)});
    previous = Slice{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(out.size() - start)};
  }
  return out;
}

}  // namespace stormlark
