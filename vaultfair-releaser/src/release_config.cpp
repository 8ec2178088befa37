#include "release_config.hpp"

#include "common/file_text.hpp"

#include <utility>

namespace releaser {

common::Result<ReleaseConfig> load_release_config(const std::filesystem::path& path,
                                                  const std::optional<std::string>& password) {
  auto text = common::read_file_utf8(path);
  if (!text) return text.error();
  if (!password) return common::read_json_record<ReleaseConfig>(*text);
  auto config = common::read_json_record<ReleaseConfigWithoutPassword>(*text);
  if (!config) return config.error();
  return ReleaseConfig{std::move(config->url), *password, std::move(config->profile), std::move(config->prefix)};
}

}  // namespace releaser
