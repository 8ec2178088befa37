/*
 * Sends notifications to a scripted HTTP peer on the loopback address and checks the printed line,
 * the request that arrived and the outcome handed back. The server's address and token reach the
 * code through environment variables, so a test starts its peer, sets the variables with ScopedEnv
 * and only then calls send, which reads them afresh. One test checks the published JSON directly,
 * and another reads the settings without sending.
 */
#include "push.hpp"

#include "alert_texts.hpp"
#include "tests/support/http_test_peer.hpp"
#include "tests/support/loop_runner.hpp"
#include "tests/support/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace stormlark {
namespace {

using common::testing::HttpTestPeer;
using common::testing::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// What send_notification prints, through a Console on a temporary file.
class PushTest : public ::testing::Test {
 protected:
  // A proxy set in the surrounding environment could otherwise take the requests meant for the
  // local peer. Both spellings are set because HTTP clients differ in which one they read.
  ScopedEnv no_proxy_{"NO_PROXY", "127.0.0.1,localhost"};
  ScopedEnv no_proxy_lower_{"no_proxy", "127.0.0.1,localhost"};
  // A token from the surrounding environment would add an Authorization header and break the exact
  // header lists below.
  ScopedEnv no_token_{"STORMLARK_NTFY_TOKEN", nullptr};

  // Runs one notification to its end and returns the text it printed. `outcome` is written only
  // when the run yielded a result, so it otherwise keeps the caller's values.
  std::string send(const std::string& topic, const std::string& message, const std::string& title,
                   std::int32_t priority, const boost::json::array& actions, common::HttpLimits limits = {},
                   PushOutcome* outcome = nullptr) {
    char path[] = "/tmp/push-test-XXXXXX";
    // The name is removed right after opening, so the file lives only as long as the descriptor
    // and a failing test leaves nothing in /tmp.
    int fd = ::mkstemp(path);
    ::unlink(path);
    {
      // The Console is gone by the end of this block, and its flush has been checked, before the
      // file is read back from the start.
      Console console(fd);
      const PushServer server = push_server_from_env();
      auto sent = test_support::run_on_loop([&](AsyncHttp& http) {
        return send_notification(http, limits, server, console, topic, message, title, priority, actions);
      });
      EXPECT_TRUE(sent);
      if (sent && outcome) *outcome = *sent;
      EXPECT_TRUE(console.flush());
    }
    std::string printed;
    ::lseek(fd, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return printed;
  }
};

TEST_F(PushTest, PostsTheSortedCompactPublicationWithoutHeadersOfItsOwn) {
  HttpTestPeer peer(R"([{"status": 200, "body": "{\"id\":\"x\"}"}])");
  ScopedEnv url("STORMLARK_NTFY_URL", peer.url().c_str());
  ScopedEnv weather("STORMLARK_WEATHER_URL", "https://w.example/");
  StrikeMessage strike;
  strike.delay = 42;
  strike.status = 1;
  strike.region = 2;
  auto ru = get_localized_message("ru", strike, {}, 0, true, "Рига \"центр\"");
  // The coordinates go in as longitude, then latitude, and the links carry latitude first: 24.1
  // and 56.95 become geo:56.95000,24.10000.
  auto printed = send("alerts-ru", ru.body, ru.title, -1, get_localized_action("ru", 24.1, 56.95, weather_base_url()));
  EXPECT_EQ(printed, "Notification sent to 127.0.0.1 topic alerts-ru!\n");

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "POST / HTTP/1.1");
  // The list is exact, so a header the HTTP library adds by itself, such as Accept or User-Agent,
  // fails the test.
  EXPECT_THAT(requests[0].header_names(), ElementsAre("Host", "Content-Length"));
  // The raw strings need a delimiter (j) because the first label ends in )", which would close a
  // plain one. Inside them \n and \" are two characters each, the JSON escapes as they travel.
  EXPECT_EQ(requests[0].body,
            R"j({"actions":[{"action":"view","clear":false,"label":"Открыть в Google Maps (работает!)",)j"
            R"j("url":"geo:56.95000,24.10000"},{"action":"view","clear":false,"label":"Посмотреть погоду здесь",)j"
            R"j("url":"https://w.example/?56.95000,24.10000,10"}],)j"
            R"j("message":"• Задержка: 42мс\n• Статус: 1\n• Регион: 2\n• Примерное место: Рига \"центр\"\n)j"
            R"j(• Расстояние до вас: 0.00 км\n• Использованные детекторы:\n\nБудьте осторожны! 🌩️",)j"
            R"j("priority":-1,"title":"⚡ Обнаружен удар молнии","topic":"alerts-ru"})j");
}

TEST_F(PushTest, PublicationForEachLanguage) {
  StrikeMessage strike;
  strike.delay = 1.5;
  for (const char* lang : {"en", "lv", "ru"}) {
    SCOPED_TRACE(lang);
    auto text = get_localized_message(lang, strike, {"a", "b", "c"}, 2, true, "P");
    auto actions = get_localized_action(lang, 1, 2, weather_base_url());
    auto json = publication_json(std::string("t-") + lang, text.body, text.title, 7, actions);
    auto parsed = boost::json::parse(json).as_object();
    std::vector<std::string> keys;
    // Boost.JSON keeps members in the order they were parsed, so the list shows the order they had
    // in the text.
    for (const auto& member : parsed) keys.emplace_back(member.key());
    EXPECT_THAT(keys, ElementsAre("actions", "message", "priority", "title", "topic"));
    EXPECT_EQ(parsed.at("message"), text.body.c_str());
    EXPECT_EQ(parsed.at("title"), text.title.c_str());
    EXPECT_EQ(parsed.at("priority"), 7);
    EXPECT_EQ(parsed.at("actions"), actions);
    EXPECT_EQ(json.find("\n"), std::string::npos);  // line breaks travel as \n escapes
  }
}

TEST_F(PushTest, OnlyA2xxAnswerCountsAsSent) {
  struct Case {
    const char* response;
    const char* line_after_topic;
    bool accepted;
    long status;
  };
  // 599 has no standard reason phrase, so its line ends after the code.
  const Case cases[] = {
      {R"({"status": 200, "body": "{}"})", "!", true, 200},
      {R"({"status": 202})", "!", true, 202},
      // The head is all that counts: the body is dropped unread.
      {R"({"status": 200, "body": "0123456789", "action": "reset_mid_body"})", "!", true, 200},
      {R"({"status": 400})", ": HTTP 400 Bad Request", false, 400},
      {R"({"status": 500, "body": "oops"})", ": HTTP 500 Internal Server Error", false, 500},
      {R"({"status": 429, "headers": [["Retry-After", "12"]],
          "body": "{\"code\":42901,\"http\":429,\"error\":\"limit reached\"}"})",
       ": HTTP 429 Too Many Requests", false, 429},
      {R"({"status": 599})", ": HTTP 599", false, 599},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    HttpTestPeer peer(std::string("[") + c.response + "]");
    ScopedEnv url("STORMLARK_NTFY_URL", peer.url().c_str());
    PushOutcome outcome;
    const std::string printed = send("alerts-en", "m", "t", 0, {}, {}, &outcome);
    if (c.accepted)
      EXPECT_EQ(printed, "Notification sent to 127.0.0.1 topic alerts-en!\n");
    else
      EXPECT_EQ(printed, std::string("Failed to send notification to alerts-en") + c.line_after_topic + "\n");
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.status, c.status);
    // Only the 429 case carries a Retry-After; in the others the field must stay empty.
    EXPECT_EQ(outcome.retry_after, c.status == 429 ? std::optional(std::chrono::seconds(12)) : std::nullopt);
  }
}

// Two ways to get no answer: a port that refuses the connection, and a peer scripted to close it
// instead of replying.
TEST_F(PushTest, NoAnswerPrintsTheFailureLine) {
  std::string url = "http://127.0.0.1:" + std::to_string(common::testing::refused_port()) + "/";
  ScopedEnv base("STORMLARK_NTFY_URL", url.c_str());
  EXPECT_THAT(send("alerts-lv", "m", "t", 0, {}),
              MatchesRegex("Failed to send notification to alerts-lv: Couldn't connect to server.*\n"));
  HttpTestPeer peer(R"([{"action": "close"}])");
  ScopedEnv closing("STORMLARK_NTFY_URL", peer.url().c_str());
  EXPECT_THAT(send("alerts-lv", "m", "t", 0, {}), MatchesRegex("Failed to send notification to alerts-lv: .+\n"));
}

TEST_F(PushTest, TokenBecomesABearerHeaderOnlyWhenSet) {
  HttpTestPeer peer(R"([{"status": 200}])");
  ScopedEnv url("STORMLARK_NTFY_URL", peer.url().c_str());
  {
    ScopedEnv token("STORMLARK_NTFY_TOKEN", "tk_s3cret");
    EXPECT_EQ(send("a-en", "m", "t", 3, {}), "Notification sent to 127.0.0.1 topic a-en!\n");
  }
  {
    // An empty token counts as none: the second request has no Authorization header.
    ScopedEnv token("STORMLARK_NTFY_TOKEN", "");
    send("a-en", "m", "t", 3, {});
  }
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0].headers[1], ::testing::Pair("Authorization", "Bearer tk_s3cret"));
  EXPECT_THAT(requests[1].header_names(), ElementsAre("Host", "Content-Length"));
}

TEST(PushSettings, DefaultServerAndNoToken) {
  ScopedEnv unset("STORMLARK_NTFY_URL", nullptr);
  ScopedEnv no_token("STORMLARK_NTFY_TOKEN", "");
  const PushServer server = push_server_from_env();
  EXPECT_EQ(server.url, "https://ntfy.sh/");
  EXPECT_EQ(server.token, std::nullopt);
}

}  // namespace
}  // namespace stormlark
