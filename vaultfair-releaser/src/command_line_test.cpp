#include "command_line.hpp"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(ScanCommandLine, NotesProfileAndTargetAndForwardsEverythingInPlace) {
  struct Case {
    Args args;
    std::string profile;
    std::optional<std::string> target;
    Args cargo_args;
  };
  const Case cases[] = {
      {{}, "debug", std::nullopt, {}},
      {{"--target", "T", "--release"}, "release", "T", {"--target", "T", "--release"}},
      // The value is taken whatever it looks like.
      {{"--target", "--release"}, "debug", "--release", {"--target", "--release"}},
      {{"--target", "A", "--target", "B"}, "debug", "B", {"--target", "A", "--target", "B"}},
      // The joined form and cargo's profile option, read as cargo reads them.
      {{"--target=T", "--profile", "release"}, "release", "T", {"--target=T", "--profile", "release"}},
      {{"--profile=bench"}, "release", std::nullopt, {"--profile=bench"}},
      {{"--release", "--profile", "dev"}, "debug", std::nullopt, {"--release", "--profile", "dev"}},
      {{"--profile", "test"}, "debug", std::nullopt, {"--profile", "test"}},
      {{"--profile", "fast-ci"}, "fast-ci", std::nullopt, {"--profile", "fast-ci"}},
      {{"--release", "-v", "--release"}, "release", std::nullopt, {"--release", "-v", "--release"}},
      // Short flags alone and in clusters; after a short option that takes a
      // value the rest is that value ("-pr" names the package "r").
      {{"-r"}, "release", std::nullopt, {"-r"}},
      {{"-vr"}, "release", std::nullopt, {"-vr"}},
      {{"-pr", "-j2r"}, "debug", std::nullopt, {"-pr", "-j2r"}},
      // Values of --target and --profile are taken whatever they look like.
      {{"--target", "--help"}, "debug", "--help", {"--target", "--help"}},
      {{"--profile", "-h"}, "-h", std::nullopt, {"--profile", "-h"}},
      // Compared whole and case-sensitively.
      {{"--RELEASE", "--release-x", "--targets=x", "-R"}, "debug", std::nullopt,
       {"--RELEASE", "--release-x", "--targets=x", "-R"}},
  };
  for (const auto& c : cases) {
    auto line = releaser::scan_command_line(c.args);
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->request, releaser::Request::Publish);
    EXPECT_EQ(line->options.profile, c.profile);
    EXPECT_EQ(line->options.target, c.target);
    EXPECT_EQ(line->options.cargo_args, c.cargo_args);
  }
}

TEST(ScanCommandLine, NotesWhatMovesTheBuildAndKeepsItsOwnOptionsFromCargo) {
  auto line = releaser::scan_command_line(Args{"--dry-run", "--target-dir", "out", "--config", "build.jobs=1",
                                               "--checksums", "--config=x.toml", "--target-dir=o2", "-v"});
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_TRUE(line->options.dry_run);
  EXPECT_TRUE(line->options.checksums);
  EXPECT_EQ(line->options.target_dir, "o2");
  EXPECT_EQ(line->options.config_overrides, (Args{"build.jobs=1", "x.toml"}));
  EXPECT_EQ(line->options.cargo_args,
            (Args{"--target-dir", "out", "--config", "build.jobs=1", "--config=x.toml", "--target-dir=o2", "-v"}));
}

TEST(ScanCommandLine, HelpAndVersionEndTheScan) {
  struct Case {
    Args args;
    releaser::Request request;
  };
  const Case cases[] = {
      {{"--help"}, releaser::Request::Help},
      {{"-h"}, releaser::Request::Help},
      {{"--release", "-vh", "--target"}, releaser::Request::Help},
      {{"-V"}, releaser::Request::Version},
      {{"--version", "--help"}, releaser::Request::Version},
      {{"--target", "T", "--version"}, releaser::Request::Version},
  };
  for (const auto& c : cases) {
    auto line = releaser::scan_command_line(c.args);
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->request, c.request);
  }
}

TEST(ScanCommandLine, Rejects) {
  struct Case {
    Args args;
    std::string message;
  };
  const Case cases[] = {
      {{"--target"}, "--target requires an argument"},
      {{"--release", "--target", "x", "--target"}, "--target requires an argument"},
      {{"--profile"}, "--profile requires an argument"},
      {{"--target", "a\xff"}, "invalid command-line argument (not UTF-8 text): \"a\\xFF\""},
      {{"a\xff"}, "invalid command-line argument (not UTF-8 text): \"a\\xFF\""},
  };
  for (const auto& c : cases) {
    auto line = releaser::scan_command_line(c.args);
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message, c.message);
  }
}

}  // namespace
