#include "alert_settings.hpp"

#include <gtest/gtest.h>

namespace stormlark {
namespace {

TEST(AlertLanguage, TrimsUnicodeWhiteSpaceAndLowerCases) {
  struct Case {
    const char* entry;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {"en", "en"},
      {" EN ", "en"},
      {"Lv", "lv"},
      {"\tru\n", "ru"},
      {"\u00a0ru\u3000", "ru"},      // no-break space, ideographic space
      {"\u2003en\u0085", "en"},      // em space, next line
      {"e n", std::nullopt},         // white space inside stays
      {"xx", std::nullopt},
      {"", std::nullopt},
      {"english", std::nullopt},
      {"en\u200b", std::nullopt},    // zero-width space is not white space
      {"\xff" "en", std::nullopt},   // ill-formed UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(alert_language(c.entry), c.code) << '"' << c.entry << '"';
}

}  // namespace
}  // namespace stormlark
