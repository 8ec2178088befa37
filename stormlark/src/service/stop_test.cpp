#include "stop.hpp"

#include <gtest/gtest.h>

namespace stormlark {
namespace {

TEST(StopDeathTest, NamesTheFailureAndEachCauseThenExitsWithStatusOne) {
  EXPECT_EXIT(stop(common::Error("writing standard output", {"Broken pipe (os error 32)"})),
              testing::ExitedWithCode(1), "^stormlark: writing standard output: Broken pipe \\(os error 32\\)\n$");
  EXPECT_EXIT(stop("loading ./detectors.json", common::make_error("No such file or directory (os error 2)")),
              testing::ExitedWithCode(1), "^stormlark: loading ./detectors.json: No such file or directory \\(os error 2\\)\n$");
}

}  // namespace
}  // namespace stormlark
