#pragma once
// Which files of the target directory are published.

#include "common/error.hpp"

#include <filesystem>
#include <vector>

namespace releaser {

// The direct entries of `dir`, in the order the directory lists them, that
// are regular files (following links), whose names do not start with ".",
// and that either have the extension "wasm" (exactly) or have a write bit
// set (mode & 0222). Fails with the system's error when `dir` cannot be
// listed and with "No build artifacts found in ..." when nothing is selected.
common::Result<std::vector<std::filesystem::path>> select_artifacts(const std::filesystem::path& dir);

}  // namespace releaser
