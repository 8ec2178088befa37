#include "release_config.hpp"

#include "common/file_text.hpp"

namespace releaser {

common::Result<ReleaseConfig> load_release_config(const std::filesystem::path& path) {
  auto text = common::read_file_utf8(path);
  if (!text) return text.error();
  return common::read_json_record<ReleaseConfig>(*text);
}

}  // namespace releaser
