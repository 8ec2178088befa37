#include "password_mask.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MaskPassword, MasksTheQueryValueOnlyWhereItStands) {
  struct Case {
    std::string password;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      // The letters of a short password elsewhere stay as they are.
      {"p", "Recv failure: Connection reset by peer", "Recv failure: Connection reset by peer"},
      {"p", "http://h/x?j&pw=p failed", "http://h/x?j&pw=*** failed"},
      {"p", "http://h/x?j&pw=peer", "http://h/x?j&pw=peer"},
      // Raw and percent-encoded, hex digits in either case, to the end of the
      // parameter or the quoting around the URL.
      {"p#x&y=1 %\u00e9+", "\"http://h/?j&pw=p%23x%26y%3D1%20%25%C3%A9%2B\"", "\"http://h/?j&pw=***\""},
      {"p#x&y=1 %\u00e9+", "?j&pw=p%23x%26y%3d1%20%25%c3%a9%2b&next=1", "?j&pw=***&next=1"},
      {"s3cr3t", "pw=s3cr3t", "pw=***"},
      {"s3cr3t", "a pw=s3cr3t#frag, and pw=s3cr3t", "a pw=***#frag, and pw=***"},
      {"", "?j&pw=", "?j&pw="},
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::mask_password(c.text, c.password), c.shown) << c.text;
}

TEST(MaskPassword, CoversTheMessageAndEveryCause) {
  auto masked = releaser::mask_password(common::Error("a pw=x", {"b pw=x", "peer x"}), "x");
  EXPECT_EQ(masked.message, "a pw=***");
  EXPECT_EQ(masked.causes, (std::vector<std::string>{"b pw=***", "peer x"}));
}

}  // namespace
