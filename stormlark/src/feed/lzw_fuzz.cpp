// Any bytes as a frame: the decoder either refuses them or agrees with the
// plain reference decoder.
#include "lzw.hpp"

#include "bench/lzw_reference.hpp"
#include "common/file_text.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  auto decoded = stormlark::decode_lzw(frame);
  if (!common::is_valid_utf8(frame)) {
    if (decoded) std::abort();  // malformed text must be refused
    return 0;
  }
  if (decoded) {
    if (!common::is_valid_utf8(*decoded)) std::abort();
    if (*decoded != lzw_reference::decode_baseline(frame)) std::abort();
  } else if (decoded.error().message != "decoded text exceeds 64 MiB") {
    std::abort();
  }
  return 0;
}
