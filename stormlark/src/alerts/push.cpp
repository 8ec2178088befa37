/*
 * Posts one alert as JSON to a push server and reduces the result to a PushOutcome.
 * push_publication() builds the body, adds the token and turns both a missing answer and a status
 * outside 2xx into failure text; send_notification() runs it and puts the outcome line on the
 * console. Failures travel as data in the outcome, so the one error send_notification() returns is
 * the console's.
 */
#include "push.hpp"

#include "deployment_settings.hpp"

#include "compact_json.hpp"
#include "common/http_client.hpp"
#include "common/reason_phrase.hpp"

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

namespace stormlark {

namespace {

std::string host_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return url;
  return std::string(parsed->encoded_host());
}

std::string failure_text(const common::Error& error) { return error.display(); }

LoopAwaitable<common::Result<common::HttpResponse>> post_publication(AsyncHttp& http,
                                                                     const common::HttpLimits& limits,
                                                                     const std::string& url, const std::string& body,
                                                                     const std::vector<common::HttpHeader>& headers) {
  // The client lives in this coroutine's frame, so it stays alive until run(), which works on a
  // reference to it, has finished.
  auto client = http.new_client(limits);
  if (!client) co_return client.error();
  if (auto started = client->start_post(url, body, headers, common::ReadBody::Never); !started)
    co_return started.error();
  co_return co_await http.run(*client);
}

}  // namespace

std::string refusal_text(long status) {
  std::string text = "HTTP " + std::to_string(status);
  if (const auto phrase = common::reason_phrase(status)) (text += ' ') += *phrase;
  return text;
}

PushServer push_server_from_env() {
  PushServer server{value_or_default(Setting::NtfyUrl), std::nullopt};
  // Without a configured token the field stays empty, and push_publication() then sends no
  // Authorization header.
  if (const auto token = configured_value(Setting::NtfyToken)) server.token = std::string(*token);
  return server;
}

std::string publication_json(const std::string& topic, const std::string& message, const std::string& title,
                             std::int32_t priority, const boost::json::array& actions) {
  boost::json::object publication{{"topic", topic},
                                  {"message", message},
                                  {"title", title},
                                  {"priority", priority},
                                  {"actions", actions}};
  // The text comes out as actions, message, priority, title, topic, whatever the order of the
  // members above.
  return to_sorted_compact_json(publication);
}

LoopAwaitable<PushOutcome> push_publication(AsyncHttp& http, const common::HttpLimits& limits,
                                            const PushServer& server, const std::string& topic,
                                            const std::string& message, const std::string& title,
                                            std::int32_t priority, const boost::json::array& actions) {
  std::vector<common::HttpHeader> headers;
  if (server.token) headers.push_back({"Authorization", "Bearer " + *server.token});

  // The JSON body is a temporary passed by reference. It lives to the end of this full expression,
  // so the call and its co_await must stay together in one statement.
  common::Result<common::HttpResponse> response = co_await post_publication(
      http, limits, server.url, publication_json(topic, message, title, priority, actions), headers);
  PushOutcome outcome;
  if (!response) {
    // status keeps its 0 and retry_after stays empty here, which tells a missing answer from a
    // refusal.
    outcome.failure = failure_text(response.error());
  } else {
    outcome.status = response->status;
    outcome.retry_after = response->retry_after;
    // A redirect handed back here, such as 302, counts as refused and gets a failure text starting
    // "HTTP 302".
    outcome.accepted = response->status >= 200 && response->status <= 299;
    if (!outcome.accepted) outcome.failure = refusal_text(response->status);
  }
  co_return outcome;
}

std::string outcome_line(const PushOutcome& outcome, const PushServer& server, const std::string& topic) {
  return outcome.accepted ? "Notification sent to " + host_of(server.url) + " topic " + topic + "!"
                          : "Failed to send notification to " + topic + ": " + outcome.failure;
}

LoopAwaitable<common::Result<PushOutcome>> send_notification(AsyncHttp& http, const common::HttpLimits& limits,
                                                             const PushServer& server, Console& console,
                                                             const std::string& topic, const std::string& message,
                                                             const std::string& title, std::int32_t priority,
                                                             const boost::json::array& actions) {
  PushOutcome outcome = co_await push_publication(http, limits, server, topic, message, title, priority, actions);
  // The push is already over when the line is written, so an error from here does not mean that
  // the message was not delivered.
  if (auto written = console.write(outcome_line(outcome, server, topic) + "\n"); !written) co_return written.error();
  co_return outcome;
}

}  // namespace stormlark
