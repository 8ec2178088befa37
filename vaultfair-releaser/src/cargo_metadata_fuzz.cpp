// Any text as the output of `cargo metadata`: read or refused with a one-line
// description ending in its position; what is read reads back the same from
// its own JSON form.
#include "cargo_metadata.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto metadata = releaser::parse_cargo_metadata(text);
  if (!metadata) {
    const std::string& message = metadata.error().message;
    if (message.find('\n') != std::string::npos || message.find(" at line ") == std::string::npos)
      std::abort();
    return 0;
  }
  boost::json::array packages;
  for (const auto& package : metadata->packages)
    packages.push_back(boost::json::object{{"name", package.name}, {"version", package.version}});
  boost::json::object document{{"packages", packages}};
  if (metadata->target_directory) document["target_directory"] = *metadata->target_directory;
  auto again = releaser::parse_cargo_metadata(boost::json::serialize(document));
  if (!again || again->packages.size() != metadata->packages.size() ||
      again->target_directory != metadata->target_directory)
    std::abort();
  for (std::size_t i = 0; i < again->packages.size(); ++i)
    if (again->packages[i].name != metadata->packages[i].name ||
        again->packages[i].version != metadata->packages[i].version)
      std::abort();
  return 0;
}
