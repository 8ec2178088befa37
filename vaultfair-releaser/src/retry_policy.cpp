#include "retry_policy.hpp"

#include "whole_number_setting.hpp"

#include <curl/curl.h>

#include <algorithm>

namespace releaser {

common::Result<int> parse_tries(const char* text) {
  if (text == nullptr) return 1;
  return parse_whole_number_setting(TRIES_VARIABLE, text, MAX_TRIES);
}

bool is_retried_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

bool is_transient_failure(const common::Error& error) {
  // The HTTP client's message for a request that got no answer is curl's
  // description of its result code.
  static constexpr CURLcode TRANSIENT[] = {
      CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_CONNECT,
      CURLE_OPERATION_TIMEDOUT,    CURLE_SEND_ERROR,           CURLE_RECV_ERROR,
      CURLE_GOT_NOTHING,           CURLE_PARTIAL_FILE,         CURLE_SSL_CONNECT_ERROR,
      CURLE_HTTP2,                 CURLE_HTTP2_STREAM,
  };
  return std::any_of(std::begin(TRANSIENT), std::end(TRANSIENT),
                     [&](CURLcode code) { return error.message == curl_easy_strerror(code); });
}

std::chrono::seconds retry_delay(int failed_tries, std::optional<std::chrono::seconds> retry_after) {
  if (retry_after) return std::min(*retry_after, MAX_RETRY_AFTER);
  std::chrono::seconds delay{1};
  for (int i = 1; i < failed_tries && delay < MAX_BACKOFF; ++i) delay *= 2;
  return std::min(delay, MAX_BACKOFF);
}

}  // namespace releaser
