#include "detectors.hpp"

#include "common/file_text.hpp"
#include "common/json_record.hpp"

namespace stormlark {

common::Result<DetectorFile> load_detector_catalogue(const std::filesystem::path& path) {
  auto text = common::read_file_utf8(path);
  if (!text) return text.error();
  // A byte-order mark is not JSON whitespace, so such a file fails to parse.
  return common::read_json_record<DetectorFile>(*text);
}

std::vector<std::string> describe_used_detectors(const DetectorFile& catalogue,
                                                 const std::vector<Sig>& sig) {
  std::vector<std::string> lines;
  for (const Sig& contribution : sig) {
    for (const Feature& feature : catalogue.features) {
      const Properties& p = feature.properties;
      // Widened, never narrowed: a 64-bit station number must not wrap onto
      // a 32-bit one.
      if (static_cast<std::int64_t>(p.station) != contribution.sta) continue;
      lines.push_back("City: " + p.city.value_or("") + ", Status: " + p.status +
                      ", Station type: " + p.generation + ", Country: " + p.country.value_or("") +
                      ", Comment: " + p.comment.value_or(""));
    }
  }
  return lines;
}

}  // namespace stormlark
