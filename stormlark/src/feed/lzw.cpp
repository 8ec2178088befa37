#include "lzw.hpp"

#include "freed_memory.hpp"

#include <algorithm>
#include <cstring>

namespace stormlark {

namespace {

// One UTF-8 character: its value and how many bytes it took; a length of 0
// for malformed input. Returned by value, so that the decoding loop keeps its
// position in a register rather than handing out its address.
struct Scalar {
  std::uint32_t value;
  std::uint32_t length;
};

// Reads the character at p (overlong forms, surrogates and values above
// U+10FFFF are malformed).
Scalar read_scalar(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = *p;
  if (lead < 0x80) return {lead, 1};
  std::uint32_t length;
  std::uint32_t value;
  std::uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {0, 0};
  }
  if (static_cast<std::size_t>(end - p) < length) return {0, 0};
  for (std::uint32_t k = 1; k < length; ++k) {
    const unsigned char c = p[k];
    if ((c & 0xC0) != 0x80) return {0, 0};
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
  return {value, length};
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

// The UTF-8 length of a character from its lead byte, by the byte's top four
// bits. Only lead bytes are looked up: phrases always begin with one.
constexpr std::uint8_t LENGTH_BY_LEAD_NIBBLE[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};

inline std::size_t utf8_length(char lead) {
  return LENGTH_BY_LEAD_NIBBLE[static_cast<std::uint32_t>(static_cast<unsigned char>(lead)) >> 4];
}

// The text buffer is kept at least SLACK bytes longer than the text so far,
// so that short phrases can be copied 16 bytes at a time.
constexpr std::size_t SLACK = 16;

// Smallest buffers allocated, so that a run of short frames does not grow
// them a little at a time.
constexpr std::size_t MIN_TEXT_BYTES = 4096;
constexpr std::size_t MIN_STARTS = 1024;

// A text buffer that would be larger than this is allocated at the largest
// size the text may reach instead: pages the text never reaches cost no
// memory, and growing a large buffer would hold the text twice while it is
// copied (a 15 MiB frame that expands to 64 MiB would need 60 + 60 MiB).
constexpr std::size_t LARGE_TEXT_BYTES = 1024 * 1024;

std::size_t text_bytes_for(std::size_t wanted) {
  return wanted > LARGE_TEXT_BYTES ? MAX_DECODED_BYTES + SLACK : std::max(wanted, MIN_TEXT_BYTES);
}

// Codes are characters, so no code is above U+10FFFF: the entry for code c
// reads starts[c - 256] and starts[c - 255], so only the starts of the first
// NAMED_STARTS phrases can ever be read. Later phrases are written over
// SCRATCH_STARTS entries beyond them, again and again, which bounds the
// table at about 4.5 MiB however many codes a frame holds.
constexpr std::size_t NAMED_STARTS = 0x10FFFF - 255 + 1;
constexpr std::size_t SCRATCH_STARTS = 64 * 1024;
constexpr std::size_t MAX_STARTS = NAMED_STARTS + SCRATCH_STARTS;

// Buffers larger than this are given back once their frame is handled.
// Feed frames are a few hundred bytes, so only a frame of tens of kilobytes
// grows them this far.
constexpr std::size_t KEPT_BUFFER_BYTES = 256 * 1024;

static_assert(MAX_DECODED_BYTES + 2 * SLACK <= UINT32_MAX, "phrases start at 32-bit offsets");

// Copies an earlier phrase of the text to its end. Short phrases, nearly all
// of a feed frame's, go as one 16-byte move: the buffer's slack leaves room
// behind the text. Longer ones are a call of their own, so that the short
// move's addresses stay in the instructions that use them (with the test for
// an ASCII first character in decode_common_codes: 6,509 -> 5,738
// instructions per feed frame; callgrind, frame_path_bench stages:1).
[[gnu::noinline]] void copy_long_phrase(char* out, std::size_t from, std::size_t to, std::size_t length) {
  std::memcpy(out + to, out + from, length);  // the phrase lies before `to`
}

inline void copy_phrase(char* out, std::size_t from, std::size_t to, std::size_t length) {
  if (length <= SLACK) [[likely]] {
    // Through a copy: the 16 bytes read may run into the bytes written.
    char chunk[SLACK];
    std::memcpy(chunk, out + from, SLACK);
    std::memcpy(out + to, chunk, SLACK);
  } else {
    copy_long_phrase(out, from, to, length);
  }
}

// Where decoding stands: the next code, the length of the text so far and
// the number of phrases decoded.
struct Progress {
  const unsigned char* p;
  std::size_t size;
  std::size_t count;
};

// The two kinds of code that make up nearly all of a feed frame, in a loop of
// their own: ASCII literals, and assigned entries whose code is a two-byte
// character (U+0100 to U+07FF). Returns at `stop` or at the first code it
// leaves to the general path: any other code, or a phrase that does not fit
// before `room_end`. `stop` lies before the text's last byte, so that the
// second byte of a character is always there to be read.
//
// What it saves: with the general path's cases and the buffer's growth out of
// the loop, the compiler keeps all of the loop's state in registers; literals
// in a run take an inner loop; an entry's index comes with one unsigned
// comparison for its lead byte (shifted into place, a lead below 0xC4 wraps
// round to a large number). Measured with callgrind on frame_path_bench
// stages:1 (feed frames of 240 codes, 128 ASCII literals and 112 entries):
// the decoder went from 9,036 to 5,738 instructions per frame with this loop
// and the copy below.
Progress decode_common_codes(Progress at, const unsigned char* const stop, char* const out,
                             std::uint32_t* const starts, const std::size_t room_end) {
  const unsigned char* p = at.p;
  std::size_t size = at.size;
  std::size_t count = at.count;
  while (p < stop) {
    std::uint32_t lead = *p;
    // A run of literals, one byte both ways.
    while (lead < 0x80) {
      if (size >= room_end) return {p, size, count};
      out[size] = static_cast<char>(lead);
      starts[count++] = static_cast<std::uint32_t>(size);
      ++size;
      if (++p == stop) return {p, size, count};
      lead = *p;
    }
    // A continuation byte, 0x80 to 0xBF, is below -64 as a signed byte.
    const std::uint32_t trail = p[1];
    if (static_cast<signed char>(trail) >= -64) break;
    const std::uint32_t index = (lead << 6) + trail - ((0xC4u << 6) + 0x80u);  // the code - 256
    constexpr std::uint32_t TWO_BYTE_ENTRIES = (0xE0u - 0xC4u) << 6;         // codes 256 to 2047
    if (index >= TWO_BYTE_ENTRIES || index + 1 >= count) break;
    // Phrase k and the first character of phrase k + 1, which follows it.
    const std::uint32_t from = starts[index];
    const std::uint32_t next = starts[index + 1];
    std::size_t length = next - from + 1;
    // JSON text is ASCII: its first characters need no look-up of their length.
    if (static_cast<unsigned char>(out[next]) >= 0x80) [[unlikely]] length += utf8_length(out[next]) - 1;
    if (size + length > room_end) break;
    copy_phrase(out, from, size, length);
    starts[count++] = static_cast<std::uint32_t>(size);
    size += length;
    p += 2;
  }
  return {p, size, count};
}

common::Error too_long() { return common::make_error("decoded text exceeds 64 MiB"); }
common::Error malformed() { return common::make_error("frame text is not valid UTF-8"); }

// Not filled: only the pages a frame writes become resident.
template <class T>
void allocate(std::unique_ptr<T[]>& buffer, std::size_t& capacity, std::size_t wanted) {
  buffer.reset();  // before the new one, so that both are never held at once
  buffer = std::make_unique_for_overwrite<T[]>(wanted);
  capacity = wanted;
}

}  // namespace

char* LzwDecoder::grow_text(std::size_t size, std::size_t wanted) {
  if (wanted > MAX_DECODED_BYTES) return nullptr;
  const std::size_t capacity = text_bytes_for(std::max(2 * text_capacity_, wanted + SLACK));
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(grown.get(), text_.get(), size);
  text_ = std::move(grown);
  text_capacity_ = capacity;
  return text_.get();
}

common::Result<std::string_view> LzwDecoder::decode(std::string_view text) {
  if (text.empty()) return std::string_view();

  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // Every code takes at least one byte of the text, and starts one phrase.
  // With that many entries, or MAX_STARTS, the table never needs to grow.
  const std::size_t wanted_starts = std::max(std::min(text.size(), MAX_STARTS), MIN_STARTS);
  if (starts_capacity_ < wanted_starts) allocate(starts_, starts_capacity_, wanted_starts);
  // Feed frames expand to about three times their UTF-8 length.
  const std::size_t expected = std::min(text.size() * 4, MAX_DECODED_BYTES) + SLACK;
  if (text_capacity_ < expected) allocate(text_, text_capacity_, text_bytes_for(expected));
  // Kept in locals from here on, none of them with its address taken: the
  // compiler keeps them in registers across the byte stores only then.
  char* out = text_.get();
  std::uint32_t* const starts = starts_.get();

  // Up to here the text may grow without a further check: the buffer has
  // room for it and its slack, and it stays within MAX_DECODED_BYTES. One
  // comparison per code covers both.
  std::size_t room_end = std::min(text_capacity_ - SLACK, MAX_DECODED_BYTES);
  std::size_t size = 0;
  // False when `extra` more bytes would pass MAX_DECODED_BYTES; otherwise
  // makes room for them.
  const auto make_room = [&](std::size_t extra) {
    if (size + extra <= room_end) [[likely]] return true;
    out = grow_text(size, size + extra);
    if (out == nullptr) return false;
    room_end = std::min(text_capacity_ - SLACK, MAX_DECODED_BYTES);
    return true;
  };

  const Scalar opening = read_scalar(p, end);
  if (opening.length == 0) return malformed();
  p += opening.length;
  size = encode_utf8(opening.value, out);  // the buffer holds at least MIN_TEXT_BYTES
  starts[0] = 0;
  // Phrases decoded so far. Each phrase after the first assigns the code
  // for the one before it, so codes 256 up to 254 + count are assigned.
  std::size_t count = 1;
  // The text's last byte, where no two-byte character can start.
  const unsigned char* const last = end - 1;

  for (;;) {
    if (count == starts_capacity_) {
      // Only when the text is longer than the table (MAX_STARTS): every
      // start that a code can name is kept, and from here on every code
      // below U+110000 counts as assigned.
      count = NAMED_STARTS;
    }
    // Every code takes at least one byte, so the codes before `stop` cannot
    // write past the table. For any text that fits in it, that is the end.
    const std::size_t table_room = starts_capacity_ - count;
    const unsigned char* const stop = static_cast<std::size_t>(end - p) > table_room ? p + table_room : end;
    while (p < stop) {
      const Progress common =
          decode_common_codes({p, size, count}, std::min(stop, last), out, starts, room_end);
      p = common.p, size = common.size, count = common.count;
      if (p >= stop) break;

      // Any other code, or one whose phrase needs the text buffer to grow.
      const std::size_t start = size;
      const std::uint32_t lead = *p;
      if (lead < 0x80) {
        if (!make_room(1)) return too_long();
        out[size++] = static_cast<char>(lead);
        ++p;
        starts[count++] = static_cast<std::uint32_t>(start);
        continue;
      }
      std::uint32_t code;
      if (lead >= 0xC2 && lead <= 0xDF && p < last && (p[1] & 0xC0) == 0x80) {
        // Two bytes: with these leads the value can be neither overlong nor
        // a surrogate.
        code = ((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        p += 2;
      } else {
        const Scalar scalar = read_scalar(p, end);
        if (scalar.length == 0) return malformed();
        code = scalar.value;
        p += scalar.length;
      }

      if (code < 256) {
        // A literal from 128 up: two bytes of UTF-8.
        if (!make_room(2)) return too_long();
        out[size] = static_cast<char>(0xC0 | (code >> 6));
        out[size + 1] = static_cast<char>(0x80 | (code & 0x3F));
        size += 2;
      } else if (code < 255 + count) {
        // Phrase k and the first character of phrase k + 1, which follows it.
        const std::uint32_t from = starts[code - 256];
        const std::uint32_t next = starts[code - 255];
        const std::size_t length = next - from + utf8_length(out[next]);
        if (!make_room(length)) return too_long();
        copy_phrase(out, from, size, length);
        size += length;
      } else {
        // Not assigned yet: the previous phrase and its own first character.
        const std::uint32_t from = starts[count - 1];
        const std::size_t previous = start - from;
        const std::size_t first = utf8_length(out[from]);
        if (!make_room(previous + first)) return too_long();
        std::memcpy(out + size, out + from, previous);
        std::memcpy(out + size + previous, out + from, first);
        size += previous + first;
      }
      starts[count++] = static_cast<std::uint32_t>(start);
    }
    if (p >= end) break;
  }
  return std::string_view(out, size);
}

void LzwDecoder::release_large_buffers() {
  bool released = false;
  if (text_capacity_ > KEPT_BUFFER_BYTES) {
    text_.reset();
    text_capacity_ = 0;
    released = true;
  }
  if (starts_capacity_ * sizeof(std::uint32_t) > KEPT_BUFFER_BYTES) {
    starts_.reset();
    starts_capacity_ = 0;
    released = true;
  }
  if (released) return_freed_memory_to_system();
}

common::Result<std::string> decode_lzw(std::string_view text) {
  LzwDecoder decoder;
  auto decoded = decoder.decode(text);
  if (!decoded) return decoded.error();
  return std::string(*decoded);
}

}  // namespace stormlark
