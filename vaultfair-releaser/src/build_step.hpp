#pragma once
// `cargo build` and the directory where its output is expected.

#include "command_line.hpp"
#include "common/error.hpp"

#include <filesystem>
#include <string>

namespace releaser {

struct TargetDir {
  std::filesystem::path dir;      // relative to the working directory
  std::string upload_segment;     // last segment of the upload path
};

// "target"/<triple>/<profile> with a target, else "target"/<profile>. The
// configured or reported cargo target directory is deliberately not used:
// artifacts are looked up where a plain build in this directory puts them.
TargetDir resolve_target_dir(const BuildOptions& options);

// The line printed when the directory is missing, and the failure that
// follows it. Both repeat the build command the user should run.
std::string missing_target_dir_warning(const BuildOptions& options, const std::filesystem::path& dir);
std::string missing_target_dir_message(const BuildOptions& options);

// Runs `cargo build` + the forwarded arguments on the publisher's own streams.
common::Result<void> run_cargo_build(const BuildOptions& options);

// Fails (after printing the warning) when `dir` does not exist; any error
// while looking counts as missing.
common::Result<void> require_target_dir(const BuildOptions& options, const std::filesystem::path& dir);

}  // namespace releaser
