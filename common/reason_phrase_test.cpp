#include "common/reason_phrase.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ReasonPhrase, CoreTableAndTheLaterAdditions) {
  struct Case {
    long status;
    std::string core;  // "" for none
    std::string extended;
  };
  const Case cases[] = {
      {403, "Forbidden", "Forbidden"},
      {404, "Not Found", "Not Found"},
      {413, "Content Too Large", "Content Too Large"},
      {422, "Unprocessable Content", "Unprocessable Content"},
      {500, "Internal Server Error", "Internal Server Error"},
      {429, "", "Too Many Requests"},
      {511, "", "Network Authentication Required"},
      {306, "", ""},  // reserved, never given a phrase
      {418, "", ""},  // unused
      {599, "", ""},
      {0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::core_reason_phrase(c.status).value_or(""), c.core) << c.status;
    EXPECT_EQ(common::reason_phrase(c.status).value_or(""), c.extended) << c.status;
  }
}

}  // namespace
