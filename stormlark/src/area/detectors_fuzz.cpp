// Any text as a detector catalogue; a catalogue that loads is then used to
// describe a few contributions.
#include "detectors.hpp"

#include "common/json_record.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto catalogue = common::read_json_record<stormlark::DetectorFile>(text);
  if (!catalogue) {
    if (catalogue.error().message.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  std::vector<stormlark::Sig> sig;
  for (const auto& feature : catalogue->features)
    sig.push_back(stormlark::Sig{feature.properties.station, 0, 0, 0, 0, 0});
  auto lines = stormlark::describe_used_detectors(*catalogue, sig);
  if (lines.size() < sig.size()) std::abort();  // every station finds at least itself
  return 0;
}
