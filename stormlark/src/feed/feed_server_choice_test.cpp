#include "feed_server_choice.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace stormlark {
namespace {

TEST(FeedServerChoice, DrawsTheFourLabelsEvenly) {
  constexpr int DRAWS = 40000;
  std::map<std::string, int> counts;
  for (int i = 0; i < DRAWS; ++i) ++counts[std::string(draw_feed_server_label().value())];

  ASSERT_EQ(counts.size(), 4u);
  for (const char* label : FEED_SERVER_LABELS) {
    SCOPED_TRACE(label);
    // 10000 expected, standard deviation about 87: a bias of a few percent
    // shows, chance does not.
    EXPECT_NEAR(counts[label], DRAWS / 4, 600);
  }
}

TEST(FeedServerChoice, UrlIsLabelDotDomainOverWss) {
  EXPECT_EQ(feed_url("ws7", "feed.test"), "wss://ws7.feed.test/");
}

}  // namespace
}  // namespace stormlark
