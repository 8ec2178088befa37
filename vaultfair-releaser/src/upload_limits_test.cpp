/*
 * Runs one table of texts through the stall-timeout parser and checks either the resulting seconds
 * or the exact refusal message.
 */
#include "upload_limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace {

TEST(UploadLimits, StallBoundComesFromTheVariable) {
  // (variable's text, bound in seconds or refused)
  const std::optional<long> refused;
  const std::pair<const char*, std::optional<long>> cases[] = {
      {nullptr, 60},  {"", 60},  {"1", 1},  {"3600", 3600},  {"05", 5},
      // Out of range, or more than digits: never read in part.
      {"0", refused},  {"3601", refused},  {"99999999999", refused},  {"-5", refused},  {"+5", refused},
      {"abc", refused},  {"5s", refused},  {"1.5", refused},  {" 5", refused},  {"5 ", refused},
  };
  for (auto [text, expected] : cases) {
    // A std::string cannot be built from null, so that row gets a label for the failure output.
    const std::string shown = text == nullptr ? "(unset)" : text;
    auto bound = releaser::parse_stall_timeout(text);
    if (expected) {
      // ASSERT leaves the test before the next line dereferences a result that holds no value, so
      // later rows do not run either.
      ASSERT_TRUE(bound) << shown;
      EXPECT_EQ(*bound, std::chrono::seconds(*expected)) << shown;
    } else {
      ASSERT_FALSE(bound) << shown;
      EXPECT_EQ(bound.error().message,
                "VAULTFAIR_STALL_TIMEOUT must be a whole number from 1 to 3600, not \"" + shown + "\"");
    }
  }
}

}  // namespace
