#include "json_fast_record.hpp"
#include "common/json_record.hpp"
#include "tests/support/same_record.hpp"

#include <boost/describe/class.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Tag {
  std::int64_t id = 0;
  double weight = 0;
};
BOOST_DESCRIBE_STRUCT(Tag, (), (id, weight))

struct Reading {
  std::int64_t n = 0;
  double x = 0;
  std::vector<Tag> tags;
};
BOOST_DESCRIBE_STRUCT(Reading, (), (n, x, tags))

std::string reading(std::string_view n, std::string_view x, std::string_view tags = "[]") {
  return fmt::format(R"({{"n":{},"x":{},"tags":{}}})", n, x, tags);
}

// Texts in the plain form: the fast reader must read each, and read it as the
// strict reader does.
TEST(JsonFastRecord, ReadsThePlainFormAsTheStrictReaderDoes) {
  struct Case {
    std::string text;
    std::int64_t n;
    double x;
  };
  const std::vector<Case> cases = {
      {reading("1", "2.5"), 1, 2.5},
      {reading("0", "0"), 0, 0.0},
      {reading("-7", "-0.5"), -7, -0.5},
      {reading("9223372036854775807", "0.1"), std::numeric_limits<std::int64_t>::max(), 0.1},
      {reading("-9223372036854775808", "56"), std::numeric_limits<std::int64_t>::min(), 56.0},
      {reading("1712345678901234567", "56.97734"), 1712345678901234567, 56.97734},
      // 15 digits, the most the fast reader converts on its own.
      {reading("1", "0.30000000000000"), 1, 0.3},
      {reading("1", "123456789.012345"), 1, 123456789.012345},
      {reading("1", "999999999999999"), 1, 999999999999999.0},
      {reading("1", "-0.00000000000001"), 1, -1e-14},
      // Longer ones are converted from their text.
      {reading("1", "0.30000000000000004"), 1, 0.30000000000000004},
      {reading("1", "-27.409814093715966"), 1, -27.409814093715966},
      {reading("1", "1234567890123456789012345"), 1, 1234567890123456789012345.0},
      {reading("1", "0.000000000000000000000000000001"), 1, 1e-30},
      {reading("3", "1", R"([{"id":4,"weight":0.25},{"id":-5,"weight":7}])"), 3, 1.0},
      {R"({"tags":[],"x":1.5,"n":2})", 2, 1.5},
      {R"({"x":1.5,"tags":[{"weight":1,"id":9}],"n":2})", 2, 1.5},
      {" \t\r\n{ \"n\" : 4 ,\n\"x\"\t:\r-2.25 , \"tags\" : [ { \"id\" : 1 , \"weight\" : 2 } , {\"id\":3,\"weight\":4} ] } \n",
       4, -2.25},
  };
  for (const auto& c : cases) {
    const auto fast = common::read_json_record_fast<Reading>(c.text);
    const auto strict = common::read_json_record<Reading>(c.text);
    ASSERT_TRUE(fast.has_value()) << c.text;
    ASSERT_TRUE(strict) << c.text << ": " << strict.error().message;
    EXPECT_TRUE(test_support::same_record(*fast, *strict)) << c.text;
    EXPECT_EQ(fast->n, c.n) << c.text;
    EXPECT_EQ(fast->x, c.x) << c.text;
  }
}

// Everything else goes to the strict reader, valid or not: the fast reader
// gives nothing rather than a record the strict reader would not give.
TEST(JsonFastRecord, LeavesEveryOtherFormToTheStrictReader) {
  const std::vector<std::string> texts = {
      // Valid for the strict reader, but not in the plain form.
      R"({"\u006e":1,"x":2,"tags":[]})",                 // an escaped key
      R"({"extra":{"a":[1]},"n":1,"x":2,"tags":[]})",     // an unknown key
      reading("1", "1" + std::string(400, '0')),           // beyond a double's range
      reading("1", "0." + std::string(400, '0') + "1"),    // below its smallest value
      reading("1", "-0.0000000000000000"),
      reading("1", "1e2"),
      reading("1", "1E-2"),
      reading("1", "-0"),
      reading("1", "-0.0"),
      reading("-0", "1"),
      // Faulty: the strict reader words the error.
      reading("9223372036854775808", "1"),
      reading("-9223372036854775809", "1"),
      reading("12345678901234567890", "1"),
      reading("1.5", "1"),
      reading("1e3", "1"),
      reading("01", "1"),
      reading("1", "01.5"),
      reading("1", "1."),
      reading("1", ".5"),
      reading("1", "-"),
      reading("1", "\"1\""),
      reading("1", "null"),
      reading("1", "true"),
      reading("1", "2", "{}"),
      reading("1", "2", "[1]"),
      reading("1", "2", R"([{"id":1}])"),
      reading("1", "2", R"([{"id":1,"weight":2},])"),
      R"({"n":1,"x":2})",
      R"({"n":1,"x":2,"tags":[],"n":1})",
      R"({"n":1,"x":2,"tags":[],})",
      R"({"n":1 "x":2,"tags":[]})",
      R"({"n"1,"x":2,"tags":[]})",
      R"({"N":1,"x":2,"tags":[]})",
      R"({"nn":1,"x":2,"tags":[]})",
      "{}",
      "[]",
      "",
      " ",
      reading("1", "2") + "x",
      reading("1", "2") + reading("1", "2"),
      reading("1", "2") + "\f",
      fmt::format("\f{}", reading("1", "2")),
      reading("1", "2") + std::string(1, '\0'),
      std::string("{\"n\":\0,\"x\":2,\"tags\":[]}", 22),
      reading("1", "2").substr(0, 10),
      fmt::format("\xEF\xBB\xBF{}", reading("1", "2")),  // a byte order mark
      fmt::format("/**/{}", reading("1", "2")),
      reading("1", "2", "[" + std::string(common::MAX_FAST_RECORD_BYTES, ' ') + "]"),
  };
  for (const auto& text : texts) EXPECT_FALSE(common::read_json_record_fast<Reading>(text).has_value()) << text;
}

}  // namespace
