#pragma once
// The publisher's command line. Every argument meant for cargo is passed on
// to `cargo build` unchanged and in its place; the scan only notes what
// decides where cargo puts its output ("--release"/"-r", "--profile",
// "--target", "--target-dir", "--config"), so that the publisher reads the
// folder cargo writes. The publisher's own options ("--dry-run",
// "--checksums") are names `cargo build` does not have; they are not passed
// on. "-h"/"--help" and "-V"/"--version" are answered by the publisher
// itself and end the scan: nothing is built on a request for help.

#include "common/error.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace releaser {

struct BuildOptions {
  // The folder cargo's profile builds into: "debug" (dev, test), "release"
  // (release, bench) or a custom profile's own name.
  std::string profile = "debug";
  std::optional<std::string> target{};    // target triple of the last "--target"
  std::optional<std::string> target_dir{};  // value of the last "--target-dir"
  std::vector<std::string> config_overrides{};  // values of "--config", in order
  std::vector<std::string> cargo_args{};
  bool dry_run = false;
  bool checksums = false;
};

enum class Request { Publish, Help, Version };

struct CommandLine {
  Request request = Request::Publish;
  BuildOptions options;
};

// `args` excludes the program name. Fails when "--target" or "--profile" has
// no value or an argument is not UTF-8 text.
common::Result<CommandLine> scan_command_line(std::span<const std::string> args);

// The folder of a cargo profile name: "release" and "bench" build into
// "release", "dev" and "test" into "debug", any other profile into its name.
std::string profile_folder(const std::string& profile_name);

}  // namespace releaser
