#include "args.hpp"
#include "evaluation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace stormlark {
namespace {

TEST(ParseDecimalDouble, TakesDecimalTextOnly) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> value;  // nullopt: refused; NaN checked separately
  };
  const Case cases[] = {
      {"56.95", 56.95},     {"-33.9", -33.9}, {"+1.5", 1.5},     {"010", 10},       {"1e1", 10},
      {".5", 0.5},          {"5.", 5},        {"inf", INF},      {"-INF", -INF},    {"Infinity", INF},
      {"1e400", INF},       {"-1e400", -INF}, {"1e-400", 0},     {"4e-320", 4e-320},
      {"0x10", std::nullopt}, {"0x1p3", std::nullopt}, {"1e", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt},  {"+-1", std::nullopt}, {"--1", std::nullopt}, {" 1", std::nullopt},
      {"1 ", std::nullopt}, {"1,5", std::nullopt}, {"nan(1)", std::nullopt}, {"abc", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = parse_decimal_double(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (value) {
      EXPECT_EQ(*value, *c.value) << c.text;
    }
  }
  for (const char* text : {"nan", "NaN", "NAN", "-nan"}) {
    auto value = parse_decimal_double(text);
    ASSERT_TRUE(value) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

TEST(ParseDecimalInt32, TakesDecimalIntegersInRange) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  };
  const Case cases[] = {
      {"3", 3},
      {"0", 0},
      {"-1", -1},
      {"+9", 9},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"2147483648", std::nullopt},
      {"3000000000", std::nullopt},
      {"2.5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e1", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = parse_decimal_int32(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (value) {
      EXPECT_EQ(*value, *c.value) << c.text;
    }
  }
}

TEST(SplitAtCommas, KeepsEveryPieceUntrimmed) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(split_at_commas("en"), Pieces{"en"});
  EXPECT_EQ(split_at_commas(""), Pieces{""});
  EXPECT_EQ(split_at_commas("en, ru"), (Pieces{"en", " ru"}));
  EXPECT_EQ(split_at_commas("en,"), (Pieces{"en", ""}));
  EXPECT_EQ(split_at_commas(",,"), (Pieces{"", "", ""}));
}

// Help, version and usage errors come back as values for main to print and
// end on; parsing itself prints nothing and never ends the process.
TEST(ParseArgs, GivesSettingsOrTheTextToEndWith) {
  enum class Outcome { Run, Print, Usage };
  struct Case {
    std::vector<const char*> argv;
    Outcome outcome;
    std::string text;  // Print: the whole text; Usage: the whole message
  };
  const Case cases[] = {
      {{"stormlark", "-a", "1", "-o", "2", "-n", "t"}, Outcome::Run, ""},
      {{"stormlark", "-V"}, Outcome::Print, "stormlark 0.1.2\n"},
      {{"stormlark", "-fV"}, Outcome::Print, "stormlark 0.1.2\n"},
      {{"stormlark", "-a", "1", "-o", "2"}, Outcome::Usage,
       "--ntfy is required\nRun with --help for more information.\n"},
      {{"stormlark", "-a", "1", "-o", "2", "-n", "t", "--help=x"}, Outcome::Usage,
       "--help: takes no value\nRun with --help for more information.\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const CommandLine command = parse_args(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.argv[1];
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.argv[1];
    switch (c.outcome) {
      case Outcome::Run:
        EXPECT_TRUE(std::holds_alternative<Args>(command)) << c.argv[1];
        break;
      case Outcome::Print:
        ASSERT_TRUE(std::holds_alternative<PrintAndExit>(command)) << c.argv[1];
        EXPECT_EQ(std::get<PrintAndExit>(command).text, c.text);
        break;
      case Outcome::Usage:
        ASSERT_TRUE(std::holds_alternative<UsageError>(command)) << c.argv[1];
        EXPECT_EQ(std::get<UsageError>(command).message, c.text);
        break;
    }
  }
  const char* const help[] = {"stormlark", "--help"};
  const CommandLine command = parse_args(2, help);
  ASSERT_TRUE(std::holds_alternative<PrintAndExit>(command));
  const std::string& text = std::get<PrintAndExit>(command).text;
  EXPECT_TRUE(text.starts_with("This project takes")) << text;
  EXPECT_TRUE(text.ends_with("otherwise it runs until killed.\n\n")) << text;
}

TEST(ParseArgs, AlertPolicyOptions) {
  struct Case {
    std::vector<const char*> extra;
    std::string usage_error;  // empty when the options are taken
    std::optional<double> radius_km;
    std::optional<std::chrono::milliseconds> cooldown;
    std::optional<double> all_clear_minutes;
    double delta;
  };
  using std::chrono::milliseconds;
  const double delta_for_25_km = covering_delta(56.95, 25);
  const Case cases[] = {
      {{}, "", std::nullopt, std::nullopt, std::nullopt, 1.5},
      {{"--radius-km", "25", "--cooldown", "600", "--all-clear", "30"}, "", 25, milliseconds(600'000), 30,
       delta_for_25_km},
      // An explicit square stays as given, even if it cuts the circle.
      {{"--radius-km", "25", "-d", "0.1"}, "", 25, std::nullopt, std::nullopt, 0.1},
      {{"-d", "0.1", "--radius-km=25"}, "", 25, std::nullopt, std::nullopt, 0.1},
      {{"--cooldown", "0.5", "--all-clear", "0.25"}, "", std::nullopt, milliseconds(500), 0.25, 1.5},
      {{"--radius-km", "0"}, "--radius-km: \"0\" is not a positive number of kilometres", {}, {}, {}, 0},
      {{"--radius-km", "inf"}, "--radius-km: \"inf\" is not a positive number of kilometres", {}, {}, {}, 0},
      {{"--cooldown", "0"}, "--cooldown: ", {}, {}, {}, 0},
      {{"--all-clear", "1441"}, "--all-clear: \"1441\" is not a number of minutes above 0 and at most 1440", {}, {},
       {}, 0},
      {{"--all-clear", "1e-9"}, "--all-clear: \"1e-9\" minutes is less than a second", {}, {}, {}, 0},
      {{"--all-clear", "0.0166"}, "--all-clear: \"0.0166\" minutes is less than a second", {}, {}, {}, 0},
      {{"--all-clear", "0.0167"}, "", std::nullopt, std::nullopt, 0.0167, 1.5},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"stormlark", "-a", "56.95", "-o", "24.1", "-n", "t"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const CommandLine command = parse_args(static_cast<int>(argv.size()), argv.data());
    const std::string shown = c.extra.empty() ? "none" : c.extra[0];
    if (!c.usage_error.empty()) {
      ASSERT_TRUE(std::holds_alternative<UsageError>(command)) << shown;
      EXPECT_TRUE(std::get<UsageError>(command).message.starts_with(c.usage_error))
          << std::get<UsageError>(command).message;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Args>(command)) << shown;
    const Args& args = std::get<Args>(command);
    EXPECT_EQ(args.radius_km, c.radius_km) << shown;
    EXPECT_EQ(args.cooldown, c.cooldown) << shown;
    EXPECT_EQ(args.all_clear_minutes, c.all_clear_minutes) << shown;
    EXPECT_EQ(args.delta, c.delta) << shown;
  }
}

TEST(ParseArgs, ApproachOptions) {
  const struct {
    std::vector<const char*> extra;
    std::string usage_error;
    bool approach;
    double range_km, horizon_min;
  } cases[] = {
      {{}, "", false, 150, 30},
      {{"--radius-km", "20", "--approach"}, "", true, 150, 30},
      {{"--radius-km", "20", "--approach", "--approach-range", "80", "--approach-horizon=45"}, "", true, 80, 45},
      {{"--approach"}, "--approach: needs --radius-km", false, 0, 0},
      {{"--radius-km", "20", "--approach", "--approach-range", "5"}, "--approach-range: \"5\" is not a number of kilometres",
       false, 0, 0},
      {{"--radius-km", "20", "--approach", "--approach-horizon", "0"}, "--approach-horizon: \"0\" is not a number of minutes",
       false, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv{"stormlark", "-a", "56.95", "-o", "24.1", "-n", "t"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const CommandLine command = parse_args(static_cast<int>(argv.size()), argv.data());
    if (!c.usage_error.empty()) {
      ASSERT_TRUE(std::holds_alternative<UsageError>(command)) << c.usage_error;
      EXPECT_NE(std::get<UsageError>(command).message.find(c.usage_error), std::string::npos)
          << std::get<UsageError>(command).message;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Args>(command));
    const Args& args = std::get<Args>(command);
    EXPECT_EQ(args.approach, c.approach);
    EXPECT_EQ(args.approach_range_km, c.range_km);
    EXPECT_EQ(args.approach_horizon_min, c.horizon_min);
  }
}

TEST(CircleCutWarning, OnlyASquareGivenWithTheRadiusThatCutsItsCircleIsWarnedOf) {
  struct Cut {
    std::vector<const char*> extra;
    bool warned;
  };
  const Cut cases[] = {
      {{"--radius-km", "25"}, false},              // the square is made to hold the circle
      {{"--radius-km", "25", "-d", "0.5"}, false},  // a larger square holds it
      {{"--radius-km", "25", "-d", "0.1"}, true},
      {{"-d", "0.1"}, false},  // no circle
  };
  for (const Cut& c : cases) {
    std::vector<const char*> argv{"stormlark", "-a", "56.95", "-o", "24.1", "-n", "t"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const CommandLine command = parse_args(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(std::holds_alternative<Args>(command));
    const std::optional<std::string> warning = circle_cut_warning(std::get<Args>(command));
    EXPECT_EQ(warning.has_value(), c.warned) << c.extra.size();
    if (warning) {
      EXPECT_EQ(*warning,
                "stormlark: warning: --delta 0.1 cuts the --radius-km 25 circle: strikes inside the circle but "
                "outside the square are never reported\n");
    }
  }
}

TEST(SplitOptionNames, FindsLettersAndLongNamesWhereverTheyStand) {
  struct Case {
    const char* names;
    const char* letters;
    std::vector<std::string> long_names;
  };
  const Case cases[] = {
      {"-a,--center-lat", "a", {"center-lat"}},
      {"--lang", "", {"lang"}},
      {"-x", "x", {}},  // a letter alone: nothing after it to read
      {"--ntfy,-n", "n", {"ntfy"}},
      {"-h,--help,--usage", "h", {"help", "usage"}},
  };
  for (const Case& c : cases) {
    const OptionNames split = split_option_names(c.names);
    EXPECT_EQ(split.letters, c.letters) << c.names;
    EXPECT_EQ(split.long_names, c.long_names) << c.names;
  }
}

}  // namespace
}  // namespace stormlark
