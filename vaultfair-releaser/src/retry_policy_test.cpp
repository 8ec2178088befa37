#include "retry_policy.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

TEST(RetryPolicy, TriesComeFromTheVariable) {
  EXPECT_EQ(*releaser::parse_tries(nullptr), 1);
  EXPECT_EQ(*releaser::parse_tries("1"), 1);
  EXPECT_EQ(*releaser::parse_tries("10"), 10);
  for (const char* bad : {"", "0", "11", "-1", "3x", " 3", "1e1"}) {
    auto tries = releaser::parse_tries(bad);
    ASSERT_FALSE(tries) << bad;
    EXPECT_EQ(tries.error().message,
              std::string("VAULTFAIR_TRIES must be a whole number from 1 to 10, not \"") + bad + "\"");
  }
}

TEST(RetryPolicy, DelaysDoubleUpToTheirBoundsOrFollowTheServer) {
  const std::pair<int, long> backoff[] = {{1, 1}, {2, 2}, {3, 4}, {5, 16}, {6, 30}, {9, 30}};
  for (auto [failed, delay] : backoff) EXPECT_EQ(releaser::retry_delay(failed, std::nullopt), seconds(delay));
  EXPECT_EQ(releaser::retry_delay(4, seconds(3)), seconds(3));
  EXPECT_EQ(releaser::retry_delay(1, seconds(7200)), seconds(60));
}

TEST(RetryPolicy, WhatIsRetried) {
  for (long status : {429L, 500L, 502L, 503L, 599L}) EXPECT_TRUE(releaser::is_retried_status(status)) << status;
  for (long status : {400L, 401L, 404L, 409L, 413L, 300L}) EXPECT_FALSE(releaser::is_retried_status(status)) << status;

  auto failure = [](CURLcode code) { return common::Error(curl_easy_strerror(code), {"detail"}); };
  for (CURLcode code : {CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT, CURLE_SEND_ERROR, CURLE_RECV_ERROR,
                        CURLE_GOT_NOTHING, CURLE_COULDNT_RESOLVE_HOST})
    EXPECT_TRUE(releaser::is_transient_failure(failure(code))) << code;
  for (CURLcode code : {CURLE_PEER_FAILED_VERIFICATION, CURLE_URL_MALFORMAT, CURLE_TOO_MANY_REDIRECTS,
                        CURLE_UNSUPPORTED_PROTOCOL})
    EXPECT_FALSE(releaser::is_transient_failure(failure(code))) << code;
  EXPECT_FALSE(releaser::is_transient_failure(common::make_error("No such file or directory (os error 2)")));
}

}  // namespace
