#include "failure_report.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FailureReport, CausesAreNumberedOnlyWhenThereAreSeveral) {
  struct Case {
    common::Error error;
    std::string report;
  };
  const Case cases[] = {
      {common::make_error("cargo build failed"), "Error: cargo build failed\n"},
      {common::Error("upload failed", {"Connection refused"}),
       "Error: upload failed\n\nCaused by:\n    Connection refused\n"},
      {common::Error("upload failed", {"first line\nsecond line"}),
       "Error: upload failed\n\nCaused by:\n    first line\n    second line\n"},
      {common::Error("outer", {"middle", "inner"}),
       "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
      {common::Error("outer", {"a\nb", "c"}),
       "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::format_failure_report(c.error), c.report);
}

}  // namespace
