#include "connection_news.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

using Kind = MqttConnectionChange::Kind;
using Clock = ConnectionNews::Clock;

// A change at `at` seconds ('C' connected, 'L' lost, 'R' refused, with
// `reason`), or a look of the output's at that time ('T').
struct NewsStep {
  double at;
  char what;
  const char* reason = "";
};

// What the console is told: "C", "L:reason", "R:reason", and "drops N
// (reason)" with " +C" when the connection is back.
std::string told(const std::vector<NewsStep>& steps) {
  ConnectionNews news;
  const Clock::time_point start = Clock::time_point(std::chrono::hours(100));
  std::string log;
  const auto note = [&log](const std::string& text) { log += (log.empty() ? "" : " ") + text; };
  for (const NewsStep& step : steps) {
    const auto now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step.at));
    if (step.what != 'T') {
      const Kind kind = step.what == 'C' ? Kind::Connected : step.what == 'L' ? Kind::Lost : Kind::Refused;
      if (news.tell({kind, step.reason}, now))
        note(step.what == 'C' ? std::string("C") : std::string(1, step.what) + ":" + step.reason);
    }
    const ConnectionNews::Due due = news.due(now);
    if (due.summary)
      note("drops " + std::to_string(due.summary->drops) + " (" + due.summary->last_reason + ")" +
           (due.connected_since ? " +C" : ""));
  }
  return log;
}

TEST(ConnectionNews, EachChangeOnceAndDropsSummedUpOnceAMinute) {
  struct Case {
    const char* name;
    std::vector<NewsStep> steps;
    std::string expected;
  };
  const Case cases[] = {
      {"a refusal again and again is told once",
       {{0, 'R', "not authorised"}, {1, 'R', "not authorised"}, {3, 'R', "not authorised"}},
       "R:not authorised"},
      {"a refusal for another reason is told too",
       {{0, 'R', "Connection refused"}, {1, 'R', "not authorised"}, {2, 'R', "not authorised"}},
       "R:Connection refused R:not authorised"},
      {"one drop and the reconnection are told",
       {{0, 'C'}, {10, 'L', "closed"}, {11, 'C'}},
       "C L:closed C"},
      {"a broker that keeps dropping: one line a minute with the count, and the connection when it is back",
       {{0, 'C'}, {1, 'L', "closed"}, {1.5, 'C'}, {2, 'L', "closed"}, {2.5, 'C'}, {3, 'L', "reset"}, {3.5, 'C'},
        {60.9, 'T'}, {61, 'T'}, {62, 'L', "closed"}, {62.5, 'C'}, {121, 'T'}, {122, 'T'}},
       "C L:closed C drops 2 (reset) +C drops 1 (closed) +C"},
      {"a drop a minute after the last one told is told again",
       {{0, 'C'}, {1, 'L', "closed"}, {2, 'C'}, {70, 'L', "closed"}, {71, 'C'}},
       "C L:closed C L:closed C"},
      {"still down when the minute is over: the summary alone",
       {{0, 'C'}, {1, 'L', "closed"}, {2, 'C'}, {3, 'L', "closed"}, {61, 'T'}, {62, 'R', "refused"}},
       "C L:closed C drops 1 (closed) R:refused"},
  };
  for (const Case& c : cases) EXPECT_EQ(told(c.steps), c.expected) << c.name;
}

}  // namespace
}  // namespace stormlark
