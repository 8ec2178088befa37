#include "publisher.hpp"

#include "artifacts.hpp"
#include "build_step.hpp"
#include "cargo_metadata.hpp"
#include "console.hpp"
#include "output_folder.hpp"
#include "release_config.hpp"
#include "retry_policy.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <utility>

namespace releaser {

namespace {

std::optional<std::string> password_from_environment() {
  if (const char* value = std::getenv(PASSWORD_VARIABLE)) return std::string(value);
  return std::nullopt;
}

}  // namespace

common::Result<Release> prepare_release(const common::Result<CommandLine>& command_line) {
  auto config = load_release_config("release.json", password_from_environment());
  if (!config) return config.error();
  if (!command_line) return command_line.error();
  const BuildOptions& options = command_line->options;
  auto tries = parse_tries(std::getenv(TRIES_VARIABLE));
  if (!tries) return tries.error();
  auto metadata = query_package();
  if (!metadata) return metadata.error();
  const Package& package = metadata->package;
  if (auto shown = print_out(fmt::format("Preparing to publish {} v{}", package.name, package.version)); !shown)
    return shown.error();

  TargetDir target = resolve_target_dir(options);
  // Before the build: a build that lands elsewhere would leave older files
  // here to be published as the new release.
  if (auto same = check_output_folder(options, target, metadata->target_directory); !same) return same.error();
  if (auto built = run_cargo_build(options); !built) return built.error();
  if (auto present = require_target_dir(options, target.dir); !present) return present.error();
  auto artifacts = select_artifacts(target.dir);
  if (!artifacts) return artifacts.error();

  return Release{
      .artifacts = std::move(*artifacts),
      .destination =
          UploadDestination{
              .url = config->url,
              .pw = config->pw,
              .upload_path = make_upload_path(config->prefix, package.name, package.version,
                                              target.upload_segment),
              .url_path =
                  make_url_path(config->prefix, package.name, package.version, target.upload_segment),
          },
      .settings = UploadSettings{.dry_run = options.dry_run, .checksums = options.checksums, .tries = *tries},
  };
}

}  // namespace releaser
