#pragma once
// The publisher's command line: "--release" and "--target <triple>" are
// noted, and every argument, those two included, is passed on to
// `cargo build` in its place.

#include "common/error.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace releaser {

struct BuildOptions {
  std::string profile = "debug";      // "debug" or "release"
  std::optional<std::string> target;  // target triple of the last "--target"
  std::vector<std::string> cargo_args;
};

// `args` excludes the program name. Fails when "--target" has no value or an
// argument is not UTF-8 text.
common::Result<BuildOptions> scan_command_line(std::span<const std::string> args);

}  // namespace releaser
