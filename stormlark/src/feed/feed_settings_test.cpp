/*
 * Checks the two feed parsers directly with tables of good and bad text, then checks
 * feed_settings_from_env through real environment variables. ScopedEnv sets a variable for the
 * length of a block and puts the earlier state back, so the blocks of the last test do not affect
 * each other. SCOPED_TRACE adds the current input to a failure message, since one assertion serves
 * many inputs.
 */
#include "feed_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace stormlark {
namespace {

struct ConnectCase {
  const char* text;
  std::optional<ConnectTarget> expected;  // nullopt: refused
};

TEST(FeedConnectSetting, AcceptsHostPortAndRefusesEverythingElse) {
  // The ports sit on both sides of the limits: 1 and 65535 pass, 0 and 65536 do not. 4294967297 is
  // 2^32 + 1, which would come out as the valid port 1 if a 32-bit parse wrapped instead of
  // reporting overflow.
  const ConnectCase cases[] = {
      {"127.0.0.1:8443", ConnectTarget{"127.0.0.1", 8443}},
      {"feed.example:1", ConnectTarget{"feed.example", 1}},
      {"feed.example:65535", ConnectTarget{"feed.example", 65535}},
      {"[::1]:443", ConnectTarget{"::1", 443}},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {":443", std::nullopt},
      {"[]:443", std::nullopt},
      {"::1:443", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:4294967297", std::nullopt},
      {"host:+1", std::nullopt},
      {"host:-1", std::nullopt},
      {"host:44x", std::nullopt},
      {"host:https", std::nullopt},
      {"a host:443", std::nullopt},
      {"host/x:443", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_feed_connect(c.text);
    // This has to be an ASSERT: the lines below read either the error or the value, depending on
    // what was expected, and a mismatch would read the one that is not there.
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (!c.expected) {
      // The refusal must quote the rejected text.
      EXPECT_NE(parsed.error().message.find(c.text), std::string::npos);
      continue;
    }
    EXPECT_EQ(parsed->host, c.expected->host);
    EXPECT_EQ(parsed->port, c.expected->port);
  }
}

TEST(FeedDomainSetting, TakesOnlyBareHostNames) {
  for (const char* good : {"stormlark.org", "feed.test", "a-b.c9", "localhost"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(parse_feed_domain(good).value(), good);
  }
  // The first four each have an empty label: the whole text, the start, the end and the middle.
  // The rest each contain a character that is not allowed in a label.
  for (const char* bad : {"", ".org", "org.", "a..b", "a/b", "a:443", "wss://x.org", "a b.org", "a_b.org"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_feed_domain(bad));
  }
}

// Restores one environment variable when the test is done with it.
class ScopedEnv {
 public:
  // A null value unsets the variable, while "" sets it to empty. The old value is copied into a
  // string because setenv may invalidate the pointer from getenv. The name is kept only as a
  // pointer, so it must outlive the object; the tests pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // An empty old_ means the variable did not exist before, so it is removed rather than set to
    // "".
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(FeedSettingsFromEnv, EmptyMeansUnsetAndBadValuesNameTheirVariable) {
  {
    ScopedEnv domain("STORMLARK_FEED_DOMAIN", "");
    ScopedEnv connect("STORMLARK_FEED_CONNECT", "");
    const auto settings = feed_settings_from_env();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->domain, default_feed_domain());
    EXPECT_FALSE(settings->connect_host);
    EXPECT_FALSE(settings->connect_port);
  }
  {
    ScopedEnv domain("STORMLARK_FEED_DOMAIN", "feed.test");
    ScopedEnv connect("STORMLARK_FEED_CONNECT", "127.0.0.1:9");
    const auto settings = feed_settings_from_env();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->domain, "feed.test");
    EXPECT_EQ(settings->connect_host, "127.0.0.1");
    EXPECT_EQ(settings->connect_port, 9);
  }
  {
    ScopedEnv connect("STORMLARK_FEED_CONNECT", "127.0.0.1");
    const auto settings = feed_settings_from_env();
    ASSERT_FALSE(settings);
    // The message is exactly the variable's name; the parser's reason is not part of it.
    EXPECT_EQ(settings.error().message, "STORMLARK_FEED_CONNECT");
  }
  {
    ScopedEnv domain("STORMLARK_FEED_DOMAIN", "https://feed.test/");
    const auto settings = feed_settings_from_env();
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, "STORMLARK_FEED_DOMAIN");
  }
}

}  // namespace
}  // namespace stormlark
