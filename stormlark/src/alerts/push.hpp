#pragma once
// Publishes one alert to an ntfy server.

#include "async_http.hpp"
#include "console.hpp"

#include "common/http_client.hpp"

#include <boost/json/array.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace stormlark {

// Where pushes go: the base URL from STORMLARK_NTFY_URL (the public ntfy
// server when unset or empty) and the token from STORMLARK_NTFY_TOKEN, read
// once at start-up.
struct PushServer {
  std::string url;
  std::optional<std::string> token;
};
PushServer push_server_from_env();

// The publication object as compact JSON text, members in key order at
// every level.
std::string publication_json(const std::string& topic, const std::string& message, const std::string& title,
                             std::int32_t priority, const boost::json::array& actions);

// What became of one publication.
struct PushOutcome {
  bool accepted = false;                                 // a 2xx answer
  long status = 0;                                       // 0 when no answer came
  std::optional<std::chrono::seconds> retry_after;       // the server's Retry-After
  // When not accepted, what went wrong: the refusal ("HTTP 500 Internal
  // Server Error"), or the client's description when no answer came.
  std::string failure;
};

// The one-line description of a refusal: "HTTP 429 Too Many Requests", or
// "HTTP 599" for a status without a standard phrase.
std::string refusal_text(long status);

// POSTs the publication on a new HTTP client with the given bounds, run on
// the loop through `http`, until the answer's head is in. Never fails: what
// went wrong is in the outcome. The request carries no header of ours,
// except "Authorization: Bearer <token>" when the server has a token.
LoopAwaitable<PushOutcome> push_publication(AsyncHttp& http, const common::HttpLimits& limits,
                                            const PushServer& server, const std::string& topic,
                                            const std::string& message, const std::string& title,
                                            std::int32_t priority, const boost::json::array& actions);

// "Notification sent to <host> topic <topic>!", or "Failed to send
// notification to <topic>: " and what went wrong; without a line end.
std::string outcome_line(const PushOutcome& outcome, const PushServer& server, const std::string& topic);

// push_publication, then its outcome line on the console, as the strike
// came: a failed push is only reported, and this fails only when the console
// cannot be written.
LoopAwaitable<common::Result<PushOutcome>> send_notification(AsyncHttp& http, const common::HttpLimits& limits,
                                                     const PushServer& server, Console& console, const std::string& topic,
                                                     const std::string& message, const std::string& title,
                                                     std::int32_t priority, const boost::json::array& actions);

}  // namespace stormlark
