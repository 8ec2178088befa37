#include "retry_policy.hpp"

#include "quoted_path.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string_view>

namespace releaser {

common::Result<int> parse_tries(const char* text) {
  if (text == nullptr) return 1;
  std::string_view digits(text);
  int tries = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), tries);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || tries < 1 ||
      tries > MAX_TRIES)
    return common::make_error(fmt::format("{} must be a whole number from 1 to {}, not {}", TRIES_VARIABLE,
                                          MAX_TRIES, quoted_path(std::string(digits))));
  return tries;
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
