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
      // Joined forms and cargo's own profile option are not ours.
      {{"--target=T", "--profile", "release"}, "debug", std::nullopt,
       {"--target=T", "--profile", "release"}},
      {{"--release", "-v", "--release"}, "release", std::nullopt, {"--release", "-v", "--release"}},
      // Compared whole and case-sensitively.
      {{"--RELEASE", "--release-x", "--help"}, "debug", std::nullopt,
       {"--RELEASE", "--release-x", "--help"}},
  };
  for (const auto& c : cases) {
    auto options = releaser::scan_command_line(c.args);
    ASSERT_TRUE(options) << options.error().message;
    EXPECT_EQ(options->profile, c.profile);
    EXPECT_EQ(options->target, c.target);
    EXPECT_EQ(options->cargo_args, c.cargo_args);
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
      {{"a\xff"}, "invalid command-line argument (not UTF-8 text): \"a\\xFF\""},
  };
  for (const auto& c : cases) {
    auto options = releaser::scan_command_line(c.args);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().message, c.message);
  }
}

}  // namespace
