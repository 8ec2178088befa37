/*
 * Pins the exact text of the start-up block and of the quoted list, since both are compared
 * character for character. Policy lines are checked by the end of the report, which also fixes
 * their order after priority.
 */
#include "boot_report.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace stormlark {
namespace {

TEST(BootReport, WritesTheEightLines) {
  Args args;
  args.center_lat = 57;
  // Default fmt output would be -1e-07; the report must show plain digits.
  args.center_lon = -0.0000001;
  args.delta = NAN;
  args.ntfy_topic = "storms \"x\"";
  args.detector_fetch = true;
  args.langs = {"en", "lv"};
  args.priority = -1;
  EXPECT_EQ(boot_report(args),
            "Boot arguments:\n"
            "  center_lat: 57\n"
            "  center_lon: -0.0000001\n"
            "  delta: NaN\n"
            "  ntfy_topic: storms \"x\"\n"
            "  detector_fetch: true\n"
            "  langs: [\"en\", \"lv\"]\n"
            "  priority: -1\n");
}

TEST(BootReport, ThePolicyLinesComeOnlyWhenAskedFor) {
  Args args;
  args.radius_km = 25.5;
  args.cooldown = std::chrono::milliseconds(600'000);
  args.all_clear_minutes = 0.5;
  const std::string report = boot_report(args);
  // Priority 3 is the default of Args, as this test sets none; 600'000 ms is shown as 600 seconds.
  EXPECT_TRUE(report.ends_with("  priority: 3\n  radius_km: 25.5\n  cooldown: 600\n  all_clear: 0.5\n")) << report;
  args.cooldown.reset();
  EXPECT_TRUE(boot_report(args).ends_with("  priority: 3\n  radius_km: 25.5\n  all_clear: 0.5\n"));
}

TEST(QuotedList, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::vector<std::string> entries;
    std::string shown;
  };
  // The NUL entry needs its explicit length, because a string built from the bare literal would
  // end before it.
  const Case cases[] = {
      {{"en"}, R"(["en"])"},
      {{""}, R"([""])"},
      {{}, "[]"},
      {{"en", " ru"}, R"(["en", " ru"])"},
      {{"a\"b\\c"}, R"(["a\"b\\c"])"},
      {{"\n\t\r"}, R"(["\n\t\r"])"},
      {{"\x1b[0m", std::string("\0", 1), "\x7f"}, R"(["\u{1b}[0m", "\u{0}", "\u{7f}"])"},
      {{"\xc2\x85", "Rīga"}, R"(["\u{85}", "Rīga"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_list(c.entries), c.shown);
}

}  // namespace
}  // namespace stormlark
