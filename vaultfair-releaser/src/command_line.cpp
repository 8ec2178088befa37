#include "command_line.hpp"

#include "common/file_text.hpp"
#include "quoted_path.hpp"

#include <string_view>

namespace releaser {

namespace {

// Short options of `cargo build` that take a value: in a cluster such as
// "-vj4" the rest of the argument is that value, not more flags.
constexpr std::string_view SHORT_WITH_VALUE = "pjFZ";

// The value of "--name=value" when `arg` has that form.
std::optional<std::string> joined_value(std::string_view arg, std::string_view name) {
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
    return std::string(arg.substr(name.size() + 1));
  return std::nullopt;
}

// What a cluster of short options ("-r", "-vr", "-rh") asks for, read as
// cargo's parser reads it.
struct ShortFlags {
  bool release = false;
  bool help = false;
  bool version = false;
};

std::optional<ShortFlags> short_flags(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') return std::nullopt;
  ShortFlags flags;
  for (char c : arg.substr(1)) {
    if (SHORT_WITH_VALUE.find(c) != std::string_view::npos) break;
    if (c == 'r') flags.release = true;
    else if (c == 'h') flags.help = true;
    else if (c == 'V') flags.version = true;
  }
  return flags;
}

}  // namespace

std::string profile_folder(const std::string& profile_name) {
  if (profile_name == "release" || profile_name == "bench") return "release";
  if (profile_name == "dev" || profile_name == "test") return "debug";
  return profile_name;
}

common::Result<CommandLine> scan_command_line(std::span<const std::string> args) {
  CommandLine line;
  BuildOptions& options = line.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!common::is_valid_utf8(arg))
      return common::make_error("invalid command-line argument (not UTF-8 text): " + quoted_path(arg));
    // Takes the next argument whatever its form, as a value.
    auto take_value = [&](std::string_view name) -> common::Result<std::string> {
      if (i + 1 == args.size()) return common::make_error(std::string(name) + " requires an argument");
      const std::string& value = args[++i];
      if (!common::is_valid_utf8(value))
        return common::make_error("invalid command-line argument (not UTF-8 text): " + quoted_path(value));
      options.cargo_args.push_back(arg);
      options.cargo_args.push_back(value);
      return value;
    };

    if (arg == "--help") {
      line.request = Request::Help;
      return line;
    }
    if (arg == "--version") {
      line.request = Request::Version;
      return line;
    }
    if (arg == "--dry-run") {
      options.dry_run = true;
      continue;
    }
    if (arg == "--checksums") {
      options.checksums = true;
      continue;
    }
    if (arg == "--release") {
      options.profile = "release";
    } else if (arg == "--target" || arg == "--profile" || arg == "--target-dir" || arg == "--config") {
      auto value = take_value(arg);
      if (!value) return value.error();
      if (arg == "--target") options.target = *value;
      else if (arg == "--profile") options.profile = profile_folder(*value);
      else if (arg == "--target-dir") options.target_dir = *value;
      else options.config_overrides.push_back(*value);
      continue;
    } else if (auto target = joined_value(arg, "--target")) {
      options.target = *target;
    } else if (auto profile = joined_value(arg, "--profile")) {
      options.profile = profile_folder(*profile);
    } else if (auto dir = joined_value(arg, "--target-dir")) {
      options.target_dir = *dir;
    } else if (auto config = joined_value(arg, "--config")) {
      options.config_overrides.push_back(*config);
    } else if (auto flags = short_flags(arg)) {
      if (flags->help) {
        line.request = Request::Help;
        return line;
      }
      if (flags->version) {
        line.request = Request::Version;
        return line;
      }
      if (flags->release) options.profile = "release";
    }
    options.cargo_args.push_back(arg);
  }
  return line;
}

}  // namespace releaser
