#include "cargo_config.hpp"

#include <gtest/gtest.h>

namespace {

TEST(BuildTargetInToml, FindsTheKeyInEachSpellingAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"[build]\ntarget = \"wasm32-unknown-unknown\"\n", "wasm32-unknown-unknown"},
      {"[build]\njobs = 2\n  target='x86_64-unknown-linux-musl'  # musl\n", "x86_64-unknown-linux-musl"},
      {"build.target = \"aarch64-linux-android\"", "aarch64-linux-android"},
      {"[ \"build\" ]\n\"target\" = \"t\"", "t"},
      {"build = { jobs = 4, target = \"t\" }", "t"},
      {"[build]\ntarget = [\"a\", \"b\"]", "[\"a\", \"b\"]"},
      // Not the build target: another key, another table, or a comment.
      {"[build]\ntarget-dir = \"out\"\n", std::nullopt},
      {"[target.x86_64-unknown-linux-gnu]\nlinker = \"cc\"\n", std::nullopt},
      {"[alias]\ntarget = \"b\"\n[build]\njobs = 1\n", std::nullopt},
      {"# [build]\n# target = \"x\"\n", std::nullopt},
      {"build = { target-dir = \"t\", rustflags = [\"a,b\"] }", std::nullopt},
      {"[[bin]]\ntarget = \"x\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::build_target_in_toml(c.text), c.target) << c.text;
}

}  // namespace
