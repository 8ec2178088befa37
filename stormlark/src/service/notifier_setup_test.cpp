#include "notifier_setup.hpp"

#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace stormlark {
namespace {

using common::testing::ScopedEnv;

// With a cooldown every round waits until the push budget holds all its
// languages, so a burst smaller than a round can never send one in order.
TEST(NotifierSetup, APushBurstSmallerThanARoundStopsTheStartUpOnlyUnderACooldown) {
  struct Burst {
    const char* burst;
    std::vector<const char*> extra;
    std::string error;  // empty when the start-up goes on
  };
  const Burst cases[] = {
      {"2", {"--cooldown", "600", "--lang", "en,ru,lv"},
       "reading the push budget settings: STORMLARK_PUSH_BURST 2 is smaller than the 3 languages of every round"},
      {"3", {"--cooldown", "600", "--lang", "en,ru,lv"}, ""},
      {"2", {"--cooldown", "600", "--lang", "en,xx,ru"}, ""},  // an unknown language is no round of its own
      {"2", {"--all-clear", "30", "--lang", "en,ru,lv"}, ""},  // no budget without a cooldown
  };
  const ScopedEnv no_mqtt("STORMLARK_MQTT_URL", nullptr);
  for (const Burst& c : cases) {
    const ScopedEnv burst("STORMLARK_PUSH_BURST", c.burst);
    std::vector<const char*> argv{"stormlark", "-a", "56.95", "-o", "24.1", "-n", "t"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    CommandLine command = parse_args(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(std::holds_alternative<Args>(command));
    const auto setup = read_notifier_setup(std::get<Args>(std::move(command)));
    if (c.error.empty()) {
      EXPECT_TRUE(setup) << c.burst << " " << c.extra[1] << ": " << setup.error().display();
    } else {
      ASSERT_FALSE(setup) << c.burst;
      EXPECT_EQ(setup.error().display(), c.error);
    }
  }
}

}  // namespace
}  // namespace stormlark
