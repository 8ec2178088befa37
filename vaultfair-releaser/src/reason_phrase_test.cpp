#include "reason_phrase.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ReasonPhrase, StandardPhrasesAndUnknownCodes) {
  struct Case {
    long status;
    std::string phrase;
  };
  const Case cases[] = {
      {403, "Forbidden"},
      {404, "Not Found"},
      {413, "Content Too Large"},
      {422, "Unprocessable Content"},
      {500, "Internal Server Error"},
      {306, "<unknown status code>"},  // reserved, never given a phrase
      {418, "<unknown status code>"},  // unused
      {599, "<unknown status code>"},
      {0, "<unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::reason_phrase(c.status), c.phrase) << c.status;
}

}  // namespace
