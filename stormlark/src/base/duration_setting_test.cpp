/*
 * Feeds tables of texts to both parsers and checks the accepted value or the exact error message,
 * then checks seconds_text in the other direction. In the first table an empty bound means that
 * the text must be refused; in the second, the taken flag says so, and an empty bound on a taken
 * text means no limit.
 */
#include "duration_setting.hpp"

#include <gtest/gtest.h>

namespace stormlark {
namespace {

using namespace std::chrono_literals;

TEST(DurationSetting, PositiveSecondsUpToADayAreTakenAndAllElseRefused) {
  struct Case {
    const char* text;
    std::optional<std::chrono::milliseconds> bound;
  };
  // "86400.001" is one millisecond over the day, and "0.0004" rounds to 0; "1e3", "0x10", "1s" and
  // "1 " fail because reading stops before the end of the text.
  const Case cases[] = {
      {"30", 30'000ms},  {"0.5", 500ms},   {".25", 250ms},    {"0.001", 1ms}, {"86400", 86'400'000ms},
      {"007", 7'000ms},  {"0", {}},        {"0.0004", {}},    {"-1", {}},     {"86400.001", {}},
      {"", {}},          {"1e3", {}},      {"inf", {}},       {"nan", {}},    {" 1", {}},
      {"1 ", {}},        {"+1", {}},       {"0x10", {}},      {"1s", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_duration_seconds(c.text);
    // ASSERT rather than EXPECT, since the next line dereferences both optionals and needs them to
    // agree.
    ASSERT_EQ(parsed.has_value(), c.bound.has_value());
    if (parsed) EXPECT_EQ(*parsed, *c.bound);
    else EXPECT_EQ(parsed.error().message, std::string("'") + c.text + "' is not a number of seconds from 0.001 to 86400");
  }
}

TEST(DurationSetting, ZeroTurnsABoundOff) {
  struct Case {
    const char* text;
    bool taken;
    std::optional<std::chrono::milliseconds> bound;  // none: off
  };
  const Case cases[] = {
      {"0", true, {}},   {"0.0", true, {}},  {".0", true, {}},     {"00", true, {}},
      {"300", true, 300'000ms}, {"0.5", true, 500ms},
      {"0.0004", false, {}}, {"-0", false, {}}, {"", false, {}}, {"off", false, {}}, {"0 ", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_duration_seconds_or_off(c.text);
    ASSERT_EQ(parsed.has_value(), c.taken);
    // Compares whole optionals, so "off" and a real bound go through the same check.
    if (parsed) EXPECT_EQ(*parsed, c.bound);
    else EXPECT_EQ(parsed.error().message,
                   std::string("'") + c.text + "' is not 0 or a number of seconds from 0.001 to 86400");
  }
}

TEST(DurationSetting, SecondsAreWrittenInPlainForm) {
  EXPECT_EQ(seconds_text(30'000ms), "30");
  EXPECT_EQ(seconds_text(500ms), "0.5");
  EXPECT_EQ(seconds_text(1'250ms), "1.25");
  EXPECT_EQ(seconds_text(1ms), "0.001");
}

}  // namespace
}  // namespace stormlark
