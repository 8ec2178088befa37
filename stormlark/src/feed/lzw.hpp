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
#include <memory>
#include <string>
#include <string_view>

namespace stormlark {

// The decoded text may be at most this many bytes. The output can grow with
// the square of the frame's length (each code may repeat the whole previous
// phrase plus one character), so a hostile 40 KB frame could otherwise ask
// for gigabytes. Real frames decode to a few kilobytes; 64 MiB is far above
// any of them and still a bounded amount of memory.
inline constexpr std::size_t MAX_DECODED_BYTES = 64 * 1024 * 1024;

// Decodes frame after frame, keeping its buffers from one to the next so that
// a frame costs no allocation.
//
// Memory: the decoded text (at most MAX_DECODED_BYTES) and one 32-bit entry
// per code, where its phrase starts in the text. As codes are characters,
// only the phrases up to the one that code U+10FFFF names need their entry
// kept, so the entries stay under 4.5 MiB even for a frame of 16 Mi codes.
// Buffers are allocated without being filled, so only the part a frame
// writes becomes resident.
class LzwDecoder {
 public:
  // `text` is the frame's UTF-8 text. The result stays valid until the next
  // call or release_large_buffers(). Fails only when the decoded text would
  // exceed MAX_DECODED_BYTES ("decoded text exceeds 64 MiB") or when `text`
  // is not valid UTF-8 ("frame text is not valid UTF-8").
  common::Result<std::string_view> decode(std::string_view text);

  // Frees the buffers if a frame grew them past what is worth keeping for
  // the next one, and then hands the freed memory back to the system. To be
  // called once a frame is handled, so that one unusually large frame does
  // not leave its memory resident for the rest of the connection.
  void release_large_buffers();

 private:
  // Moves the first `size` bytes of the text to a buffer with room for
  // `wanted` bytes and its slack; null when `wanted` passes
  // MAX_DECODED_BYTES.
  char* grow_text(std::size_t size, std::size_t wanted);

  // The decoded text, phrase after phrase.
  std::unique_ptr<char[]> text_;
  std::size_t text_capacity_ = 0;
  // starts_[k]: where phrase k (the one decoded from the k-th code) begins
  // in text_. The entry for code 256 + k is phrase k followed by the first
  // character of phrase k + 1, which begins where phrase k ends, so its
  // length follows from starts_[k + 1] and that character's lead byte.
  std::unique_ptr<std::uint32_t[]> starts_;
  std::size_t starts_capacity_ = 0;
};

// One frame on its own, for callers that decode rarely.
common::Result<std::string> decode_lzw(std::string_view text);

}  // namespace stormlark
