#include "sha256.hpp"

#include <gtest/gtest.h>

namespace {

constexpr const char* ABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256, SumsThePiecesInOrderAndStartsAgainAtOffsetZero) {
  releaser::Sha256 sum;
  sum.add(0, "xyz");  // a first try, sent again from the start below
  sum.add(0, "a");
  sum.add(1, "bc");
  ASSERT_TRUE(sum.hex());
  EXPECT_EQ(*sum.hex(), ABC);
  EXPECT_EQ(*sum.hex(), ABC);  // reading it changes nothing

  releaser::Sha256 empty;
  EXPECT_EQ(*empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, PiecesThatDoNotFollowOnSpoilTheSum) {
  releaser::Sha256 sum;
  sum.add(0, "a");
  sum.add(2, "c");
  EXPECT_FALSE(sum.hex());
}

}  // namespace
