// Any text read as a JSON value, then written compact and key-sorted: the text
// reads back to an equal value, writing that again gives the same text, and
// the members of every object come in ascending key order.
#include "compact_json.hpp"

#include "json_value.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

bool keys_ascend_everywhere(const boost::json::value& value) {
  if (const auto* array = value.if_array()) {
    for (const auto& element : *array)
      if (!keys_ascend_everywhere(element)) return false;
  } else if (const auto* object = value.if_object()) {
    const boost::json::key_value_pair* previous = nullptr;
    for (const auto& member : *object) {
      if (previous != nullptr && !(previous->key() < member.key())) return false;
      if (!keys_ascend_everywhere(member.value())) return false;
      previous = &member;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = stormlark::read_json_value(text);
  if (!value) return 0;
  std::string written = stormlark::to_sorted_compact_json(*value);
  auto again = stormlark::read_json_value(written);
  if (!again) std::abort();
  if (*again != *value) std::abort();
  if (stormlark::to_sorted_compact_json(*again) != written) std::abort();
  if (!keys_ascend_everywhere(*again)) std::abort();
  return 0;
}
