/*
 * Runs the watch through a table of event histories on an invented timeline, so nothing sleeps or
 * reads a real clock. Each row gets a fresh watch started at T0, replays its events, then calls
 * check() once and compares the exact failure text or the exact next time. Rows share no state, so
 * their order does not matter.
 */
#include "feed_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace stormlark {
namespace {

using namespace std::chrono_literals;
using Clock = FeedWatch::Clock;

const Clock::time_point T0{};
const FeedWatchBounds BOUNDS{30s, 300s};

struct WatchCase {
  const char* name;
  FeedWatchBounds bounds;
  // What the connection reports, from T0 on.
  std::function<void(FeedWatch&)> events;
  Clock::duration checked_at;
  // The failure text, or empty when the watch must look again at `next`.
  const char* failure;
  // An offset from T0, not from checked_at: a quiet watch checked at 10 s with a 30 s frame bound
  // expects 40 s. Rows that expect a failure leave it unread.
  Clock::duration next;
};

TEST(FeedWatch, SaysWhenABoundHasPassedAndWhenToLookAgain) {
  const std::vector<WatchCase> cases = {
      {"quiet after the subscription: look again one frame bound later", BOUNDS, [](FeedWatch&) {}, 10s, "",
       40s},
      {"no frame at all for the silence bound", BOUNDS, [](FeedWatch&) {}, 300s, "no frame for 300 s", 0s},
      {"the silence bound comes before the next look", {30s, 20s}, [](FeedWatch&) {}, 5s, "", 20s},
      {"a frame came: silence counts from it",
       BOUNDS,
       [](FeedWatch& w) { w.message_ended(T0 + 290s, false); },
       300s,
       "",
       330s},
      {"a frame begun 29.999 s ago still has time, and is looked at when its bound ends",
       BOUNDS,
       [](FeedWatch& w) { w.frame_began(T0 + 1s); },
       30999ms,
       "",
       31s},
      {"a frame begun 30 s ago did not finish",
       BOUNDS,
       [](FeedWatch& w) { w.frame_began(T0 + 1s); },
       31s,
       "a frame did not finish within 30 s",
       0s},
      {"the frame bound is reported before the silence bound",
       BOUNDS,
       [](FeedWatch& w) { w.frame_began(T0 + 280s); },
       310s,
       "a frame did not finish within 30 s",
       0s},
      {"a finished frame closes its clock",
       BOUNDS,
       [](FeedWatch& w) {
         w.frame_began(T0 + 1s);
         w.message_ended(T0 + 2s, false);
       },
       40s,
       "",
       70s},
      {"bytes of the next frame already read ahead start its clock",
       BOUNDS,
       [](FeedWatch& w) {
         // The second frame's clock starts at 2 s, so the check at 32 s lands exactly on the 30 s
         // bound, which already counts as passed.
         w.frame_began(T0 + 1s);
         w.message_ended(T0 + 2s, true);
       },
       32s,
       "a frame did not finish within 30 s",
       0s},
      {"a ping on its own closes the clock its bytes started, but ends no silence",
       BOUNDS,
       [](FeedWatch& w) {
         // Silence still counts from T0 and reaches 300 s. Were the frame left open, its 200 s
         // would be reported instead.
         w.frame_began(T0 + 100s);
         w.control_frame_ended(T0 + 100s, false, false);
       },
       300s,
       "no frame for 300 s",
       0s},
      {"a ping between two fragments of a message leaves the message's clock running",
       BOUNDS,
       [](FeedWatch& w) {
         // The frame keeps its start at 1 s and is overdue at 31 s; closing it here would give a
         // next look at 61 s.
         w.frame_began(T0 + 1s);
         w.control_frame_ended(T0 + 20s, true, false);
       },
       31s,
       "a frame did not finish within 30 s",
       0s},
      {"without a silence bound a quiet feed is only looked at",
       {30s, std::nullopt},
       [](FeedWatch&) {},
       3600s,
       "",
       3630s},
      {"fractions of a second in the text",
       {1500ms, 2500ms},
       [](FeedWatch& w) { w.message_ended(T0 + 1s, false); },
       3500ms,
       "no frame for 2.5 s",
       0s},
  };
  for (const WatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    FeedWatch watch(c.bounds, T0);
    c.events(watch);
    const auto verdict = watch.check(T0 + c.checked_at);
    if (*c.failure != '\0') {
      // ASSERT leaves the test before std::get could throw on the wrong alternative, so later rows
      // do not run.
      ASSERT_TRUE(std::holds_alternative<std::string>(verdict));
      EXPECT_EQ(std::get<std::string>(verdict), c.failure);
    } else {
      ASSERT_TRUE(std::holds_alternative<Clock::time_point>(verdict));
      EXPECT_EQ(std::get<Clock::time_point>(verdict), T0 + c.next);
    }
  }
}

}  // namespace
}  // namespace stormlark
