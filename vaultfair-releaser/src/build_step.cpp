#include "build_step.hpp"

#include "child_process.hpp"
#include "console.hpp"
#include "quoted_path.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace releaser {

namespace {

// The option that selects the profile's folder: none for "debug".
std::string release_filler(const BuildOptions& options) {
  if (options.profile == "release") return " --release";
  if (options.profile == "debug") return "";
  return " --profile " + options.profile;
}

std::string target_filler(const BuildOptions& options) {
  return options.target ? " --target " + *options.target : "";
}

}  // namespace

TargetDir resolve_target_dir(const BuildOptions& options) {
  if (options.target)
    return {std::filesystem::path("target") / *options.target / options.profile, *options.target};
  return {std::filesystem::path("target") / options.profile, options.profile};
}

std::string missing_target_dir_warning(const BuildOptions& options, const std::filesystem::path& dir) {
  return fmt::format("Warning: target directory {} does not exist. Did you run `cargo build{}`{}?",
                     quoted_path(dir), release_filler(options), target_filler(options));
}

std::string missing_target_dir_message(const BuildOptions& options) {
  return fmt::format("Build artifacts not found. Please run `cargo build{}`{} before publishing.",
                     release_filler(options), target_filler(options));
}

common::Result<void> run_cargo_build(const BuildOptions& options) {
  std::vector<std::string> args{"build"};
  args.insert(args.end(), options.cargo_args.begin(), options.cargo_args.end());
  flush_console();  // our lines first, then cargo's
  auto status = run_inherited("cargo", args);
  if (!status) return status.error();
  if (!exited_successfully(*status)) return common::make_error("cargo build failed");
  return {};
}

common::Result<void> require_target_dir(const BuildOptions& options, const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (auto shown = print_out(missing_target_dir_warning(options, dir)); !shown) return shown.error();
  return common::make_error(missing_target_dir_message(options));
}

}  // namespace releaser
