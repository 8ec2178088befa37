#include "output_folder.hpp"

#include "cargo_config.hpp"
#include "quoted_path.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

namespace releaser {

namespace {

namespace fs = std::filesystem;

struct TargetRoot {
  fs::path path;
  std::string reason;  // why cargo builds there
};

std::optional<TargetRoot> configured_root(const BuildOptions& options,
                                          const std::optional<std::string>& metadata_target_directory) {
  if (options.target_dir) return TargetRoot{*options.target_dir, "--target-dir is given"};
  // cargo metadata has already applied the environment, build.target-dir and
  // the workspace root; the environment is looked at only when it said nothing.
  if (metadata_target_directory)
    return TargetRoot{*metadata_target_directory,
                      "cargo metadata gives the target directory " + quoted_path(*metadata_target_directory)};
  for (const char* name : {"CARGO_TARGET_DIR", "CARGO_BUILD_TARGET_DIR"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0')
      return TargetRoot{value, fmt::format("{} is {}", name, quoted_path(value))};
  }
  return std::nullopt;
}

// Both name one folder (or would, once made), links and ".." resolved.
bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  fs::path real_a = fs::weakly_canonical(fs::absolute(a), ec_a);
  fs::path real_b = fs::weakly_canonical(fs::absolute(b), ec_b);
  return !ec_a && !ec_b && real_a == real_b;
}

common::Error elsewhere(const fs::path& folder, const TargetDir& expected, std::string reason) {
  return common::Error(fmt::format("cargo builds into {}, not into {}, where the artifacts are taken from",
                                   quoted_path(folder), quoted_path(expected.dir)),
                       {std::move(reason)});
}

}  // namespace

common::Result<void> check_output_folder(const BuildOptions& options, const TargetDir& expected,
                                         const std::optional<std::string>& metadata_target_directory) {
  fs::path root = "target";
  if (auto configured = configured_root(options, metadata_target_directory)) {
    if (!same_folder(configured->path, root)) {
      fs::path folder = configured->path;
      if (options.target) folder /= *options.target;
      return elsewhere(folder / options.profile, expected, std::move(configured->reason));
    }
  }
  if (!options.target) {
    if (auto target = find_configured_target(options.config_overrides))
      return elsewhere(root / target->value / options.profile, expected,
                       fmt::format("a build target is configured ({} in {}); give --target to publish "
                                   "that build",
                                   target->value, target->source));
  }
  return {};
}

}  // namespace releaser
