#pragma once
// Expands the LZW text of one feed frame.

#include "common/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace stormlark {

// The decoded text may be at most this many bytes; a frame that asks for more
// is refused rather than allowed to exhaust memory.
inline constexpr std::size_t MAX_DECODED_BYTES = 64 * 1024 * 1024;

// `text` is valid UTF-8; every character (Unicode scalar value) is one code.
common::Result<std::string> decode_lzw(std::string_view text);

}  // namespace stormlark
