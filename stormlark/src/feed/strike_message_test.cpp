/*
 * Pins down how a strike's JSON text becomes a record: which values land where, how exactly
 * coordinates survive, and what message a refused text yields. Most tests build their text from
 * one template, varying the coordinates, the contribution list or the tail, and parse it through
 * the public functions, so either the fast or the strict reader may serve a case. Expected error
 * columns are counted on the template's exact length, so editing its text shifts them. One test
 * carries a single record through a series of texts, where their order matters.
 */
#include "strike_message.hpp"

#include "common/number_format.hpp"
#include "tests/support/same_record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using stormlark::parse_strike_message;

// Keys follow the order of the members of Sig here. SIG_2 has them exactly reversed, with negative
// values and an integer for `lat`, so a list of both mixes the two orders.
constexpr const char* SIG_1 = R"({"sta":1234,"time":1712345678901,"lat":56.9,"lon":24.1,"alt":12,"status":13})";
constexpr const char* SIG_2 = R"({"status":0,"alt":-3,"lon":-0.5,"lat":0,"time":-1,"sta":-7})";

// A strike in the feed's shape; `lat` and `lon` are inserted as written.
std::string strike(std::string_view lat = "56.97734", std::string_view lon = "24.13597",
                   std::string_view sig = "[]", std::string_view extra = "") {
  // Doubled braces are fmt's escape for literal ones. `extra` lands right before the closing
  // brace, so it must bring its own leading comma.
  return fmt::format(
      R"({{"time":1712345678901234567,"lat":{},"lon":{},"alt":0,"pol":-12,"mds":9123,"mcg":187,)"
      R"("status":2,"region":1,"sig":{},"delay":3.4,"lonc":1,"latc":-2{}}})",
      lat, lon, sig, extra);
}

// A text that parses gives an empty string, so a case that wrongly succeeds shows up as a mismatch
// with its expected message.
std::string error_of(std::string_view text) {
  auto r = parse_strike_message(text);
  return r ? "" : r.error().message;
}

TEST(StrikeMessage, ReadsAFeedStrike) {
  // `lat` is passed as 56, without a fraction: an integer in the text must still be read into a
  // double field.
  auto r = parse_strike_message(strike("56", "24.13597", fmt::format("[{},{}]", SIG_1, SIG_2)));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->time, 1712345678901234567);
  EXPECT_EQ(r->lat, 56.0);
  EXPECT_EQ(r->pol, -12);
  EXPECT_EQ(r->mds, 9123);
  EXPECT_EQ(r->mcg, 187);
  EXPECT_EQ(r->status, 2);
  EXPECT_EQ(r->region, 1);
  EXPECT_EQ(r->delay, 3.4);
  EXPECT_EQ(r->lonc, 1);
  EXPECT_EQ(r->latc, -2);
  // An ASSERT, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(r->sig.size(), 2u);
  EXPECT_EQ(r->sig[0].sta, 1234);
  EXPECT_EQ(r->sig[0].time, 1712345678901);
  EXPECT_EQ(r->sig[0].alt, 12);
  EXPECT_EQ(r->sig[0].status, 13);
  EXPECT_EQ(r->sig[1].sta, -7);
  EXPECT_EQ(r->sig[1].lon, -0.5);

  auto empty = parse_strike_message(strike());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->sig.empty());
}

// Positions reach the reports and links digit for digit, so they must be the
// double nearest to the feed's text. Several of these are numbers that a
// less careful conversion rounds to the neighbouring double.
TEST(StrikeMessage, CoordinatesPrintBackAsSent) {
  const std::vector<std::pair<std::string, std::string>> positions = {
      {"56.97734", "24.13597"},
      {"27.409814093715966", "-120.19117668693393"},
      {"15.976945286788663", "-172.64283384209565"},
      {"-33.86881970000001", "151.2092955"},
      {"-0.10068064861566911", "140.05702497132899"},
  };
  for (const auto& [lat, lon] : positions) {
    auto r = parse_strike_message(strike(lat, lon));
    ASSERT_TRUE(r) << r.error().message;
    // Comparing text rather than doubles checks parsing and formatting together.
    EXPECT_EQ(common::format_plain(r->lat), lat);
    EXPECT_EQ(common::format_plain(r->lon), lon);
  }
}

TEST(StrikeMessage, KeyOrderAndUnknownKeysDoNotMatter) {
  const std::string reversed =
      R"({"latc":-2,"lonc":1,"delay":3.4,"sig":[{"status":13,"alt":12,"lon":24.1,"lat":56.9,)"
      R"("time":1712345678901,"sta":1234}],"region":1,"status":2,"mcg":187,"mds":9123,"pol":-12,)"
      R"("alt":0,"lon":24.13597,"lat":56.97734,"time":1712345678901234567})";
  const std::string in_order = strike("56.97734", "24.13597", fmt::format("[{}]", SIG_1));
  // Unknown keys sit both inside a contribution and at the end of the strike, with nested arrays
  // and objects that have to be skipped as a whole.
  const std::string with_extras = strike(
      "56.97734", "24.13597",
      R"([{"sta":1234,"id":{"a":[1,{"b":null}]},"time":1712345678901,"lat":56.9,"lon":24.1,"alt":12,"status":13,"x":[]}])",
      R"(,"bbox":[[1,2],{"c":"d"}],"note":"x")");
  std::vector<stormlark::StrikeMessage> parsed;
  for (const auto& text : {reversed, in_order, with_extras}) {
    auto r = parse_strike_message(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    parsed.push_back(*r);
  }
  // Entry 1, the text in template order, is the yardstick for the other two.
  for (const auto& m : parsed) {
    EXPECT_EQ(m.time, parsed[1].time);
    EXPECT_EQ(m.lat, parsed[1].lat);
    EXPECT_EQ(m.latc, parsed[1].latc);
    ASSERT_EQ(m.sig.size(), 1u);
    EXPECT_EQ(m.sig[0].sta, 1234);
    EXPECT_EQ(m.sig[0].status, 13);
  }
}

TEST(StrikeMessage, StationNumbersBeyond32BitsAreRead) {
  auto r = parse_strike_message(
      strike("1", "2", R"([{"sta":2147483648,"time":0,"lat":0,"lon":0,"alt":0,"status":0}])"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->sig[0].sta, 2147483648);
}

// The driver reads every frame into one record: nothing of an earlier strike
// may show in a later one, whichever reader took either of them.
TEST(StrikeMessage, AReusedRecordReadsAsAFreshOne) {
  // The lists hold 3, 1, 0, 2, 1, a refused one and 1 contributions, so leftovers would show when
  // a list shrinks, and the last text follows a failure.
  const std::vector<std::string> texts = {
      strike("1", "2", fmt::format("[{},{},{}]", SIG_1, SIG_2, SIG_1)),
      strike("3", "4", fmt::format("[{}]", SIG_2)),
      strike("5", "6"),
      strike("7", "8", fmt::format("[{},{}]", SIG_1, SIG_1), R"(,"extra":[1])"),  // strict reader only
      strike("1e1", "2", fmt::format("[{}]", SIG_2)),                             // strict reader only
      strike("9", "0", "[1]"),                                                    // refused
      strike("0.5", "1", fmt::format("[{}]", SIG_1)),
  };
  stormlark::StrikeMessage reused;
  for (const auto& text : texts) {
    const auto fresh = parse_strike_message(text);
    const auto into = stormlark::parse_strike_message_into(text, reused);
    ASSERT_EQ(into.has_value(), fresh.has_value()) << text;
    // After a refusal only the messages are compared, as the record then holds nothing meaningful.
    if (fresh)
      EXPECT_TRUE(test_support::same_record(reused, *fresh)) << text;
    else
      EXPECT_EQ(into.error().message, fresh.error().message) << text;
  }
}

TEST(StrikeMessage, RejectsWithKindAndPosition) {
  // `member` must occur in the text: otherwise `at` is npos and erase throws.
  auto without = [](std::string text, std::string_view member) {
    auto at = text.find(member);
    return text.erase(at, member.size());
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1. The default text has 159 characters; dropping the 10 of `,"latc":-2`
  // leaves 149, the column of the closing brace, where the missing field is reported. Dropping the
  // 15 of the `lat` member too gives 134, and of the two absent fields the earlier one in the
  // record is named. A wrong scalar is reported at its last character (`1.7e18` fills columns 9 to
  // 14), a sequence at its opening bracket.
  const std::vector<Case> cases = {
      {without(strike(), R"(,"latc":-2)"), "missing field `latc` at line 1 column 149"},
      {without(without(strike(), R"(,"latc":-2)"), R"("lat":56.97734,)"), "missing field `lat` at line 1 column 134"},
      {strike().replace(8, 19, "1.7e18"), "invalid type: floating point `1.7e18`, expected i64 at line 1 column 14"},
      {strike().replace(strike().find("\"status\":2") + 9, 1, "null"),
       "invalid type: null, expected i64 at line 1 column 110"},
      {strike().replace(strike().find("\"region\":1") + 9, 1, "\"1\""),
       "invalid type: string \"1\", expected i64 at line 1 column 120"},
      {R"({"time":1,"time":2})", "duplicate field `time` at line 1 column 16"},
      {strike() + " ,", "trailing characters at line 1 column 161"},
      {strike("1", "2", R"([{"sta":1,"time":0,"lat":0,"lon":0,"alt":0}])"),
       "missing field `status` at line 1 column 154"},
      {strike("1", "2", "[[1,0,0,0,0,0]]"), "invalid type: sequence, expected struct Sig at line 1 column 113"},
      {"[]", "invalid type: sequence, expected struct StrikeMessage at line 1 column 1"},
      {strike().substr(0, strike().find(",\"alt\"") + 1), "EOF while parsing an object at line 1 column 58"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

}  // namespace
