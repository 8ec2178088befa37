// Any text as one JSON value. The strict reader must accept exactly what
// Boost.JSON's own parser accepts (apart from numbers too large for a
// double, which it refuses), and what it reads must read back the same from
// its serialised form.
#include "json_value.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = stormlark::read_json_value(text);

  boost::json::parse_options options;
  options.max_depth = 10000;
  boost::json::error_code ec;
  auto reference = boost::json::parse(text, ec, {}, options);
  if (!value) {
    if (value.error().message.find('\n') != std::string::npos) std::abort();
    if (!ec && value.error().message.rfind("number out of range", 0) != 0) std::abort();
    return 0;
  }
  if (ec) std::abort();

  // Boost.JSON's serializer and comparison take quadratic time on deep
  // nesting, so only shallow values are checked this way.
  if (std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; }) > 256)
    return 0;
  auto again = stormlark::read_json_value(boost::json::serialize(*value));
  if (!again || *again != *value) std::abort();
  return 0;
}
