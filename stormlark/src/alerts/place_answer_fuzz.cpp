// Any decoded geocoder answer: a place text or none, and from valid UTF-8 the
// place text is valid UTF-8 too (it goes into push messages as is).
#include "place_answer.hpp"

#include "common/file_text.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto place = stormlark::place_from_answer(text);
  if (place && common::is_valid_utf8(text) && !common::is_valid_utf8(*place)) std::abort();
  return 0;
}
