#include "json_value.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

TEST(JsonValue, ReadsAnyValueStrictly) {
  struct Case {
    std::string text;
    std::string serialized_or_error;
  };
  const std::vector<Case> cases = {
      {R"( {"place_id":123,"address":{"house_number":"5","postcode":1050}} )",
       R"({"place_id":123,"address":{"house_number":"5","postcode":1050}})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-1747050.6491651207", "-1.7470506491651207E6"},
      {"[1,{\"a\":1,\"a\":2}]", R"([1,{"a":2}])"},
      {"\"x\"", "\"x\""},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"{} []", "trailing characters at line 1 column 4"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    auto r = read_json_value(c.text);
    EXPECT_EQ(r ? boost::json::serialize(*r) : r.error().message, c.serialized_or_error) << c.text;
  }
  auto address = read_json_value(R"({"postcode":1050,"lat":"56.9"})");
  ASSERT_TRUE(address);
  EXPECT_TRUE(address->at("postcode").is_int64());
}

}  // namespace
}  // namespace stormlark
