#include "compact_json.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <charconv>
#include <limits>

namespace stormlark {
namespace {

struct CompactCase {
  const char* input;  // JSON text, parsed first
  const char* expected;
};

TEST(CompactJson, WritesParsedDocumentsSortedAndCompact) {
  const CompactCase cases[] = {
      {R"( { "country" : "Latvija", "city" : "Rīga" } )", R"({"city":"Rīga","country":"Latvija"})"},
      // Every level is sorted; arrays keep their order.
      {R"({"b":{"z":1,"a":[{"y":true,"x":null}]},"a":[3,1,2]})",
       R"({"a":[3,1,2],"b":{"a":[{"x":null,"y":true}],"z":1}})"},
      // Byte order: upper case before lower case, a prefix first, non-ASCII after ASCII.
      {R"({"é":1,"b":2,"B":3,"ab":4,"a":5,"":6})", R"({"":6,"B":3,"a":5,"ab":4,"b":2,"é":1})"},
      {R"("Riga, Latvia")", R"("Riga, Latvia")"},
      // Escapes only where JSON needs them; '/' and non-ASCII stay as they are.
      {R"("q\" b\\ s/ \u00e9 \ud83c\udf29 \u007f")", "\"q\\\" b\\\\ s/ é 🌩 \x7f\""},
      {R"("\n\t\r\b\f\u0000\u001f")", R"("\n\t\r\b\f\u0000\u001f")"},
      {R"([-9223372036854775808,18446744073709551615,0,-1])", R"([-9223372036854775808,18446744073709551615,0,-1])"},
      {R"([1.5,2.0,-0.0,0.1,1e23,1e-7,123456789.125,5e-324])",
       R"([1.5,2.0,-0.0,0.1,1e+23,1e-07,123456789.125,5e-324])"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[true,false,null]", "[true,false,null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(to_sorted_compact_json(boost::json::parse(c.input)), c.expected);
  }
}

TEST(CompactJson, NumbersJsonCannotHoldBecomeNull) {
  boost::json::array values{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  EXPECT_EQ(to_sorted_compact_json(values), "[null,null]");
}

TEST(CompactJson, DoublesReadBackExactly) {
  for (double d : {0.1 + 0.2, 1.0 / 3, 6.02214076e23, -2.5e-300, 9007199254740993.0}) {
    auto text = to_sorted_compact_json(boost::json::value(d));
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, d) << text;
  }
}

}  // namespace
}  // namespace stormlark
