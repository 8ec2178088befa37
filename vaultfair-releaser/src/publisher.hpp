#pragma once
// One publisher run: configuration, metadata, build, artifact choice and
// uploads, in that order, stopping at the first failure. main runs it in two
// halves and starts the HTTP client between them: a client that cannot start
// is a fault of the program or its set-up, not a failed run.

#include "command_line.hpp"
#include "upload.hpp"

#include "common/error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace releaser {

// What the uploads send, where, and how.
struct Release {
  std::vector<std::filesystem::path> artifacts;
  UploadDestination destination;
  UploadSettings settings;
};

// Everything before the uploads, for the scanned command line (or its
// failure, reported only once release.json has been read). Runs in the
// working directory, which must be the package root.
common::Result<Release> prepare_release(const common::Result<CommandLine>& command_line);

}  // namespace releaser
