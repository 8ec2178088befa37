#include "progress_bar.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, ShowsAmountRateAndTimeLeftWithinTheWidth) {
  struct Case {
    std::uint64_t sent, total;
    double elapsed;
    int width;
    std::string line;
  };
  const std::uint64_t MiB = 1024 * 1024;
  const Case cases[] = {
      {MiB + MiB / 2, 10 * MiB, 0.5, 80,
       "  1.5 MiB / 10.0 MiB [#####.............................] 3.0 MiB/s  00:03 left"},
      // Nothing sent yet, no time elapsed: no rate, no estimate, no division by zero.
      {0, 512, 0.0, 60, "  0 B / 512 B [.....................................] 0 B/s"},
      {512, 512, 1.0, 60, "  512 B / 512 B [#####################] 512 B/s  00:00 left"},
      // Unknown total: no bar.
      {2048, 0, 2.0, 80, "  2.0 KiB  1.0 KiB/s"},
      // Too narrow for a bar, and cut short of the last column.
      {MiB, 10 * MiB, 1.0, 30, "  1.0 MiB / 10.0 MiB  1.0 MiB"},
      {3, 4, 0.0, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(releaser::render_progress_line(c.sent, c.total, c.elapsed, c.width), c.line);
}

}  // namespace
