#include "detectors.hpp"
namespace stormlark {
common::Result<DetectorFile> load_detector_catalogue(const std::filesystem::path&) {
  return common::make_error("detector catalogue not built yet");
}
std::vector<std::string> describe_used_detectors(const DetectorFile&, const std::vector<Sig>&) { return {}; }
}
