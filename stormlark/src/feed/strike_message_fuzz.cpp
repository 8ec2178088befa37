// Any text as a decoded frame: parsed or refused with a one-line description
// that ends in its position.
#include "strike_message.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strike = stormlark::parse_strike_message(text);
  if (!strike) {
    const std::string& message = strike.error().message;
    if (message.find('\n') != std::string::npos || message.find(" at line ") == std::string::npos)
      std::abort();
  }
  return 0;
}
