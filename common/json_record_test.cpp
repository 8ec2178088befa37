#include "common/json_record.hpp"
#include "common/number_format.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

struct Item {
  std::int32_t n = 0;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(Item, (), (n, note))

struct Sample {
  std::int64_t id = 0;
  double x = 0;
  std::string name;
  std::optional<std::string> label;
  std::vector<Item> items;
  std::array<double, 2> pair{};
  boost::json::value extra;
};
BOOST_DESCRIBE_STRUCT(Sample, (), (id, x, name, label, items, pair, extra))

// Four strings that may also come as an array in field order.
struct Config {
  std::string url;
  std::string pw;
  std::string profile;
  std::string prefix;
};
BOOST_DESCRIBE_STRUCT(Config, (), (url, pw, profile, prefix))

}  // namespace

template <>
inline constexpr bool common::json_accepts_array_form<Config> = true;

namespace {

std::string error_of(const common::Result<Sample>& r) { return r ? "" : r.error().message; }

// The smallest accepted Sample, with `tail` spliced in before the brace.
std::string sample(std::string_view tail = "", std::string_view x = "2") {
  return R"({"id":1,"x":)" + std::string(x) + R"(,"name":"n","items":[],"pair":[0,0],"extra":null)" +
         std::string(tail) + "}";
}

TEST(JsonRecord, ReadsEveryKindOfField) {
  auto r = common::read_json_record<Sample>(
      " \n{\"extra\":{\"k\":[1,2.5,\"s\",null,true]},\"pair\":[-1.5,3],"
      "\"items\":[{\"n\":-2147483648,\"note\":null},{\"note\":\"hi\",\"n\":2147483647}],"
      "\"label\":\"L\",\"name\":\"caf\\u00e9 \\\"q\\\"\",\"x\":56,\"id\":-9223372036854775808}\t\r\n");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, INT64_MIN);
  EXPECT_EQ(r->x, 56.0);
  EXPECT_EQ(r->name, "caf\xC3\xA9 \"q\"");
  EXPECT_EQ(r->label, "L");
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].n, INT32_MIN);
  EXPECT_FALSE(r->items[0].note);
  EXPECT_EQ(r->items[1].n, INT32_MAX);
  EXPECT_EQ(r->items[1].note, "hi");
  EXPECT_EQ(r->pair, (std::array<double, 2>{-1.5, 3}));
  EXPECT_EQ(boost::json::serialize(r->extra), R"({"k":[1,2.5E0,"s",null,true]})");
}

TEST(JsonRecord, OptionalAbsentOrNullIsEmptyAndUnknownKeysAreSkipped) {
  for (std::string tail : {"", R"(,"label":null)",
                           R"(,"zz":{"id":"x","a":[1,{"b":null}],"c":{"d":[[[]]]}},"e":1e999)",
                           R"(,"unknown":[{"id":1},{"id":1}],"u2":"\ud83d\ude00")"}) {
    auto r = common::read_json_record<Sample>(sample(tail));
    ASSERT_TRUE(r) << tail << ": " << r.error().message;
    EXPECT_FALSE(r->label) << tail;
  }
}

// Numbers take the correctly rounded double of their text; the first two are
// ones that Boost.JSON's own conversion gets wrong by one unit.
TEST(JsonRecord, DoublesAreConvertedExactlyFromTheirText) {
  for (std::string text : {"-0.10068064861566911", "1747050.6491651207", "0.1", "56.97734",
                           "-0.0", "1e-400", "123456789012345678901234567890"}) {
    auto r = common::read_json_record<Sample>(sample("", text));
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    double expected = std::strtod(text.c_str(), nullptr);
    EXPECT_EQ(common::format_plain(r->x), common::format_plain(expected)) << text;
  }
}

// Short decimals take a quicker path than long ones; both must give the
// correctly rounded double, on either side of the 15-digit boundary.
TEST(JsonRecord, RandomDecimalsOfEveryLengthMatchStrtod) {
  std::mt19937_64 random(20261216);
  for (int n = 0; n < 20000; ++n) {
    int digits = 1 + static_cast<int>(random() % 18);
    std::string text = random() % 2 ? "-" : "";
    std::string mantissa;
    for (int i = 0; i < digits; ++i) mantissa += static_cast<char>('0' + random() % 10);
    std::size_t point = 1 + random() % static_cast<std::size_t>(digits);  // digits before the point
    if (mantissa.size() > 1 && mantissa[0] == '0') point = 1;  // no leading zeros
    text += mantissa.substr(0, point) + "." + (point < mantissa.size() ? mantissa.substr(point) : "0");
    auto r = common::read_json_record<Sample>(sample("", text));
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    double expected = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::bit_cast<std::uint64_t>(r->x), std::bit_cast<std::uint64_t>(expected)) << text;
  }
}

struct Rejected {
  std::string text;
  std::string error;
};

TEST(JsonRecord, RejectsWithKindAndPosition) {
  const std::vector<Rejected> cases = {
      // nothing there, or not a record
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"[1]", "invalid type: sequence, expected struct Sample at line 1 column 1"},
      {R"("x\n")", "invalid type: string \"x\\n\", expected struct Sample at line 1 column 5"},
      // integers: no fraction or exponent, no strings, no null, within width
      {R"({"id":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 9"},
      {R"({"id":1.7e18})", "invalid type: floating point `1.7e18`, expected i64 at line 1 column 12"},
      {R"({"id":null})", "invalid type: null, expected i64 at line 1 column 10"},
      {R"({"id":"12"})", "invalid type: string \"12\", expected i64 at line 1 column 10"},
      {R"({"id":true})", "invalid type: boolean `true`, expected i64 at line 1 column 10"},
      {R"({"id":false})", "invalid type: boolean `false`, expected i64 at line 1 column 11"},
      {R"({"id":[1]})", "invalid type: sequence, expected i64 at line 1 column 7"},
      {R"({"id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 25"},
      {R"({"id":-9223372036854775809})",
       "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 26"},
      {R"({"id":123456789012345678901234567890})",
       "invalid value: integer `123456789012345678901234567890`, expected i64 at line 1 column 36"},
      {R"({"items":[{"n":3000000000}]})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 25"},
      {R"({"items":[{"n":-2147483649}]})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 26"},
      // other value types
      {R"({"x":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 8"},
      {R"({"x":1e400})", "number out of range at line 1 column 10"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"label":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"items":{}})", "invalid type: map, expected a sequence at line 1 column 10"},
      {R"({"items":[5]})", "invalid type: integer `5`, expected struct Item at line 1 column 11"},
      {R"({"pair":[1,2,3]})", "invalid length 3, expected an array of length 2 at line 1 column 15"},
      {R"({"pair":[1]})", "invalid length 1, expected an array of length 2 at line 1 column 11"},
      // keys
      {R"({"x":1})", "missing field `id` at line 1 column 7"},
      {sample().replace(1, 7, ""), "missing field `id` at line 1 column 55"},
      {R"({"items":[{"note":"a"}]})", "missing field `n` at line 1 column 22"},
      {R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
      {R"({"items":[{"n":1,"note":null,"note":"b"}]})", "duplicate field `note` at line 1 column 35"},
      {sample() + " x", "trailing characters at line 1 column 64"},
      {sample() + "{}", "trailing characters at line 1 column 63"},
      // malformed text
      {R"({"id":1)", "EOF while parsing an object at line 1 column 7"},
      {R"({"items":[)", "EOF while parsing a list at line 1 column 10"},
      {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
      {R"({"name":"ab)", "EOF while parsing a string at line 1 column 11"},
      {R"({"id" 1})", "expected `:` at line 1 column 7"},
      {R"({"id":1 "x":2})", "expected `,` or `}` at line 1 column 9"},
      {R"({"items":[{"n":1} {"n":2}]})", "expected `,` or `]` at line 1 column 19"},
      {R"({"id":1,})", "trailing comma at line 1 column 9"},
      {R"({"pair":[1,]})", "trailing comma at line 1 column 12"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"id":tru})", "expected ident at line 1 column 7"},
      {R"({"id":x})", "expected value at line 1 column 7"},
      {R"({"id":01})", "invalid number at line 1 column 8"},
      {R"({"id":-})", "invalid number at line 1 column 8"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"name":"a\qb"})", "invalid escape at line 1 column 12"},
      {"{\"name\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"a\xFF\"}", "invalid UTF-8 in string at line 1 column 11"},
      {"\"a\xF4\xEF\"", "invalid UTF-8 in string at line 1 column 5"},  // malformed near the end
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      // columns count characters and restart on each line
      {"{\n  \"id\": 1.5\n}", "invalid type: floating point `1.5`, expected i64 at line 2 column 11"},
      {"{\"name\":\"\xC3\xA9\xF0\x9F\x98\x80\",\"id\":\"\"}",
       "invalid type: string \"\", expected i64 at line 1 column 20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(common::read_json_record<Sample>(c.text)), c.error) << c.text;
}

// The limit counts every open array and object, the record's own braces
// included: 10,000 levels are read, the next one is refused where it opens.
TEST(JsonRecord, DeepNestingIsSkippedUpToTheLimit) {
  struct Case {
    std::size_t depth;  // of the whole document
    const char* error;  // empty when the record is read
  };
  const Case cases[] = {
      {9001, ""},
      {10000, ""},
      {10001, "recursion limit exceeded at line 1 column 10069"},
      {20001, "recursion limit exceeded at line 1 column 10069"},
  };
  for (const auto& c : cases) {
    const std::size_t arrays = c.depth - 1;
    auto text = sample(R"(,"deep":)" + std::string(arrays, '[') + std::string(arrays, ']'));
    EXPECT_EQ(error_of(common::read_json_record<Sample>(text)), c.error) << "depth " << c.depth;
  }
}

TEST(JsonRecord, ArrayFormListsFieldsInOrder) {
  auto ok = common::read_json_record<Config>(R"(["u","p","debug","pre"])");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->url, "u");
  EXPECT_EQ(ok->prefix, "pre");
  EXPECT_TRUE(common::read_json_record<Config>(R"({"prefix":"a","profile":"b","pw":"c","url":"d"})"));

  const std::vector<Rejected> cases = {
      {R"(["u","p","debug"])", "invalid length 3, expected struct Config with 4 elements at line 1 column 17"},
      {R"(["u","p","debug","pre",{}])", "invalid length 5, expected struct Config with 4 elements at line 1 column 26"},
      {R"(["u",1,"debug","pre"])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"(["u","p","debug",null])", "invalid type: null, expected a string at line 1 column 21"},
      {R"({"url":"u","pw":"p","prefix":"x"})", "missing field `profile` at line 1 column 33"},
      {"true", "invalid type: boolean `true`, expected struct Config at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = common::read_json_record<Config>(c.text);
    EXPECT_EQ(r ? "" : r.error().message, c.error) << c.text;
  }
}

}  // namespace
