#include "build_step.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BuildStep, TargetDirAndMessagesFollowProfileAndTarget) {
  struct Case {
    releaser::BuildOptions options;
    std::string dir;
    std::string segment;
    std::string warning;
    std::string message;
  };
  const Case cases[] = {
      {{.profile = "debug"}, "target/debug", "debug",
       "Warning: target directory \"target/debug\" does not exist. Did you run `cargo build`?",
       "Build artifacts not found. Please run `cargo build` before publishing."},
      {{.profile = "release", .cargo_args = {"--release"}}, "target/release", "release",
       "Warning: target directory \"target/release\" does not exist. Did you run `cargo build "
       "--release`?",
       "Build artifacts not found. Please run `cargo build --release` before publishing."},
      // The closing backquote stands before the target part.
      {{.profile = "release", .target = "T"}, "target/T/release", "T",
       "Warning: target directory \"target/T/release\" does not exist. Did you run `cargo build "
       "--release` --target T?",
       "Build artifacts not found. Please run `cargo build --release` --target T before "
       "publishing."},
      {{.profile = "debug", .target = "wasm32-unknown-unknown"}, "target/wasm32-unknown-unknown/debug",
       "wasm32-unknown-unknown",
       "Warning: target directory \"target/wasm32-unknown-unknown/debug\" does not exist. Did you "
       "run `cargo build` --target wasm32-unknown-unknown?",
       "Build artifacts not found. Please run `cargo build` --target wasm32-unknown-unknown "
       "before publishing."},
      // An absolute triple replaces "target" as path joining does; the segment
      // stays the whole value.
      {{.profile = "debug", .target = "/abs/t"}, "/abs/t/debug", "/abs/t",
       "Warning: target directory \"/abs/t/debug\" does not exist. Did you run `cargo build` "
       "--target /abs/t?",
       "Build artifacts not found. Please run `cargo build` --target /abs/t before publishing."},
      // A custom profile builds into its own folder and is named by its option.
      {{.profile = "fast-ci"}, "target/fast-ci", "fast-ci",
       "Warning: target directory \"target/fast-ci\" does not exist. Did you run `cargo build --profile "
       "fast-ci`?",
       "Build artifacts not found. Please run `cargo build --profile fast-ci` before publishing."},
  };
  for (const auto& c : cases) {
    auto target = releaser::resolve_target_dir(c.options);
    EXPECT_EQ(target.dir.native(), c.dir);
    EXPECT_EQ(target.upload_segment, c.segment);
    EXPECT_EQ(releaser::missing_target_dir_warning(c.options, target.dir), c.warning);
    EXPECT_EQ(releaser::missing_target_dir_message(c.options), c.message);
  }
}

}  // namespace
