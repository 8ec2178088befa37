#pragma once
// Whether the build cargo is about to make lands in the folder the publisher
// reads. cargo may be told to build elsewhere (--target-dir,
// CARGO_TARGET_DIR, build.target-dir, a workspace root above the package, a
// build target in its configuration); the publisher would then upload
// whatever older files lie in ./target, so it stops before building.

#include "build_step.hpp"
#include "command_line.hpp"

#include "common/error.hpp"

#include <optional>
#include <string>

namespace releaser {

// `metadata_target_directory` is what `cargo metadata` reported as its
// target directory, when it did. Fails with a message naming the folder
// cargo would build into.
common::Result<void> check_output_folder(const BuildOptions& options, const TargetDir& expected,
                                         const std::optional<std::string>& metadata_target_directory);

}  // namespace releaser
