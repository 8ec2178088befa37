#include "lzw.hpp"

#include <algorithm>
#include <cstring>

namespace stormlark {

namespace {

using Phrase = LzwDecoder::Phrase;

// Reads one UTF-8 character at p, advancing p; false on malformed input
// (overlong forms, surrogates and values above U+10FFFF included).
bool next_scalar(const unsigned char*& p, const unsigned char* end, std::uint32_t& out) {
  const unsigned char lead = *p;
  if (lead < 0x80) {
    out = lead;
    ++p;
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

std::size_t encode_utf8(std::uint32_t c, char* d) {
  if (c < 0x80) {
    d[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    d[0] = static_cast<char>(0xC0 | (c >> 6));
    d[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    d[0] = static_cast<char>(0xE0 | (c >> 12));
    d[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    d[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  d[0] = static_cast<char>(0xF0 | (c >> 18));
  d[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  d[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  d[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The 256 one-character phrases take 128 * 1 + 128 * 2 bytes.
constexpr std::uint32_t LITERALS_BYTES = 384;

// The buffer is kept at least SLACK bytes longer than the text so far, so
// that short phrases can be copied 16 bytes at a time.
constexpr std::size_t SLACK = 16;

// After a frame that needed more than this, the buffers are given back
// rather than kept at that size for the rest of the connection.
constexpr std::size_t KEPT_BUFFER_BYTES = 1024 * 1024;

static_assert(LITERALS_BYTES + MAX_DECODED_BYTES + 2 * SLACK <= UINT32_MAX, "phrases hold 32-bit offsets");

common::Error too_long() { return common::make_error("decoded text exceeds 64 MiB"); }
common::Error malformed() { return common::make_error("frame text is not valid UTF-8"); }

}  // namespace

LzwDecoder::LzwDecoder() {
  buffer_.resize(LITERALS_BYTES + 4096);
  table_.resize(4096);
  std::uint32_t offset = 0;
  for (std::uint32_t c = 0; c < 256; ++c) {
    const auto length = static_cast<std::uint32_t>(encode_utf8(c, buffer_.data() + offset));
    table_[c] = Phrase{offset, length, length};
    offset += length;
  }
}

common::Result<std::string_view> LzwDecoder::decode(std::string_view text) {
  if (buffer_.size() > KEPT_BUFFER_BYTES) {
    buffer_.resize(LITERALS_BYTES + 4096);
    buffer_.shrink_to_fit();
  }
  if (table_.size() > KEPT_BUFFER_BYTES / sizeof(Phrase)) {
    table_.resize(4096);
    table_.shrink_to_fit();
  }
  if (text.empty()) return std::string_view();

  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // Feed frames expand to about three times their UTF-8 length.
  const std::size_t expected = LITERALS_BYTES + std::min(text.size() * 4, MAX_DECODED_BYTES) + SLACK;
  if (buffer_.size() < expected) buffer_.resize(expected);
  // Every code after the first adds one entry. Kept in locals from here on:
  // the compiler cannot keep a vector's end in a register across byte stores.
  if (table_.size() < 256 + text.size()) table_.resize(256 + text.size());
  Phrase* const table = table_.data();
  std::size_t assigned = 256;

  char* out = buffer_.data();
  std::size_t size = LITERALS_BYTES;
  // Up to here the text may grow without a further check: the buffer has
  // room for it and its slack, and it stays within MAX_DECODED_BYTES. One
  // comparison per code covers both.
  constexpr std::size_t most = LITERALS_BYTES + MAX_DECODED_BYTES;
  std::size_t room_end = std::min(buffer_.size() - SLACK, most);
  // False when `extra` more bytes would pass MAX_DECODED_BYTES; otherwise
  // makes room for them.
  auto make_room = [&](std::size_t extra) {
    if (size + extra <= room_end) [[likely]] return true;
    if (size + extra > most) return false;
    buffer_.resize(std::max(2 * buffer_.size(), size + extra + SLACK));
    out = buffer_.data();
    room_end = std::min(buffer_.size() - SLACK, most);
    return true;
  };

  std::uint32_t code = 0;
  if (!next_scalar(p, end, code)) return malformed();
  const std::size_t first_length = encode_utf8(code, out + size);
  Phrase previous{static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(first_length),
                  static_cast<std::uint32_t>(first_length)};
  size += first_length;

  while (p < end) {
    if (*p < 0x80) {
      code = *p++;
    } else if (*p >= 0xC2 && *p <= 0xDF && end - p > 1 && (p[1] & 0xC0) == 0x80) [[likely]] {
      // Two bytes: every code up to 2047, so most of a frame. With these
      // leads the value can be neither overlong nor a surrogate.
      code = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
      p += 2;
    } else if (!next_scalar(p, end, code)) {
      return malformed();
    }

    const std::size_t start = size;
    Phrase phrase{};
    if (code < assigned) [[likely]] {
      phrase = table[code];
      if (!make_room(phrase.length)) return too_long();
      if (phrase.length <= SLACK) {
        // Through a copy: the 16 bytes read may run into the bytes written.
        char chunk[SLACK];
        std::memcpy(chunk, out + phrase.offset, SLACK);
        std::memcpy(out + size, chunk, SLACK);
      } else {
        std::memcpy(out + size, out + phrase.offset, phrase.length);  // the phrase lies before `size`
      }
      size += phrase.length;
    } else {
      // Not assigned yet: the previous phrase and its own first character.
      const std::size_t length = previous.length + previous.first_length;
      if (!make_room(length)) return too_long();
      std::memcpy(out + size, out + previous.offset, previous.length);
      std::memcpy(out + size + previous.length, out + previous.offset, previous.first_length);
      size += length;
      phrase.first_length = previous.first_length;
    }
    table[assigned++] = Phrase{previous.offset, previous.length + phrase.first_length, previous.first_length};
    previous = Phrase{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(size - start),
                      phrase.first_length};
  }
  return std::string_view(out + LITERALS_BYTES, size - LITERALS_BYTES);
}

common::Result<std::string> decode_lzw(std::string_view text) {
  LzwDecoder decoder;
  auto decoded = decoder.decode(text);
  if (!decoded) return decoded.error();
  return std::string(*decoded);
}

}  // namespace stormlark
