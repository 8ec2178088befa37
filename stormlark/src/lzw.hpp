#pragma once
// Expands the LZW text of one feed frame.
//
// Every character (Unicode scalar value) of the frame's text is one code.
// Codes below 256 stand for the character with that value; codes from 256 up
// are assigned one per character after the first, each naming the previous
// phrase followed by the first character of the phrase that comes next. The
// first character is always taken literally. A code of 256 or above that is
// not yet assigned stands for the previous phrase followed by its own first
// character (the usual case of a code defined by the step that uses it).
// There is no reset and no size limit on the dictionary.

#include "common/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace stormlark {

// The decoded text may be at most this many bytes. The output can grow with
// the square of the frame's length (each code may repeat the whole previous
// phrase plus one character), so a hostile 40 KB frame could otherwise ask
// for gigabytes. Real frames decode to a few kilobytes; 64 MiB is far above
// any of them and still a bounded amount of memory.
inline constexpr std::size_t MAX_DECODED_BYTES = 64 * 1024 * 1024;

// Decodes frame after frame, keeping its buffers from one to the next so that
// a frame costs no allocation.
class LzwDecoder {
 public:
  LzwDecoder();

  // `text` is the frame's UTF-8 text. The result stays valid until the next
  // call. Fails only when the decoded text would exceed MAX_DECODED_BYTES
  // ("decoded text exceeds 64 MiB") or when `text` is not valid UTF-8
  // ("frame text is not valid UTF-8").
  common::Result<std::string_view> decode(std::string_view text);

  // A phrase: a stretch of the buffer, and the UTF-8 length of its first
  // character.
  struct Phrase {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t first_length;
  };

 private:
  // The buffer opens with the UTF-8 form of the 256 one-character phrases,
  // and the table's first 256 entries point at them, so that every code is
  // one table lookup. The decoded text follows.
  std::string buffer_;
  std::vector<Phrase> table_;
};

// One frame on its own, for callers that decode rarely.
common::Result<std::string> decode_lzw(std::string_view text);

}  // namespace stormlark
