#pragma once
// Placeholder until the reader lands: every read fails.
#include <boost/core/type_name.hpp>

namespace common {
template <class T>
Result<T> read_json_record(std::string_view) {
  return make_error("JSON reader not built yet");
}
}  // namespace common
