#pragma once
// One publisher run: configuration, metadata, build, artifact choice and
// uploads, in that order, stopping at the first failure.

#include "common/error.hpp"

#include <span>
#include <string>

namespace releaser {

// `args` excludes the program name. Runs in the working directory, which must
// be the package root. The HTTP client failing to start is not a run
// failure: it stops the program at once (see main).
common::Result<void> run_publisher(std::span<const std::string> args);

}  // namespace releaser
