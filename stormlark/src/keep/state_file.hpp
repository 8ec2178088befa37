#pragma once
// Reading and replacing the state file. A write goes to a temporary file
// beside it, reaches the disk, and then takes the file's place in one
// rename, so that a crash or a power cut leaves the old file or the new one,
// never half of either.

#include "common/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

// The file's text; none when there is no file.
common::Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path);

common::Result<void> replace_state_file(const std::filesystem::path& path, std::string_view text);

}  // namespace stormlark
