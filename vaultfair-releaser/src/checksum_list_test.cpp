#include "checksum_list.hpp"

#include <gtest/gtest.h>

namespace {

// Any 64 hex digits serve; these are the SHA-256 of "abc".
constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(ChecksumLine, UsesSha256sumsEscapedFormOnlyWhereNeeded) {
  struct Case {
    std::string name;
    std::string line;
  };
  const Case cases[] = {
      {"app", std::string(ABC) + "  app\n"},
      {"with space \"q\" \u00e9", std::string(ABC) + "  with space \"q\" \u00e9\n"},
      {"a\\b", "\\" + std::string(ABC) + "  a\\\\b\n"},
      {"n\nl", "\\" + std::string(ABC) + "  n\\nl\n"},
      {"c\rr", "\\" + std::string(ABC) + "  c\\rr\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::checksum_line(ABC, c.name), c.line);
}

}  // namespace
