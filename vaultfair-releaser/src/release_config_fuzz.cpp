// Any text as release.json, in either form: read or refused with a one-line
// description ending in its position. What is read, written again as an
// object and as an array, must read back to the same fields.
#include "release_config.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <cstdlib>

namespace {

bool same(const releaser::ReleaseConfig& a, const releaser::ReleaseConfig& b) {
  return a.url == b.url && a.pw == b.pw && a.profile == b.profile && a.prefix == b.prefix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = common::read_json_record<releaser::ReleaseConfig>(text);
  if (!config) {
    const std::string& message = config.error().message;
    if (message.find('\n') != std::string::npos || message.find(" at line ") == std::string::npos)
      std::abort();
    return 0;
  }
  boost::json::object as_object{
      {"url", config->url}, {"pw", config->pw}, {"profile", config->profile}, {"prefix", config->prefix}};
  boost::json::array as_array{config->url, config->pw, config->profile, config->prefix};
  for (const auto& written : {boost::json::serialize(as_object), boost::json::serialize(as_array)}) {
    auto again = common::read_json_record<releaser::ReleaseConfig>(written);
    if (!again || !same(*again, *config)) std::abort();
  }
  return 0;
}
