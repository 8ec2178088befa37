#include "quoted_path.hpp"

#include <gtest/gtest.h>

namespace {

TEST(QuotedPath, EscapesQuotesBackslashesControlsAndStrayBytes) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {"target/debug", "\"target/debug\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"esc\x1b[2J del\x7f", "\"esc\\u{1b}[2J del\\u{7f}\""},
      {"c1\xc2\x85", "\"c1\\u{85}\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff\xfe", "\"bad\\xFF\\xFE\""},
      // A truncated sequence shows its bytes, and what follows is read afresh.
      {"x\xe2\x82y", "\"x\\xE2\\x82y\""},
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::quoted_path(c.path), c.quoted) << c.quoted;
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"app.wasm", "app.wasm"},
      {"\xef\xbb\xbfkeeps-bom", "\xef\xbb\xbfkeeps-bom"},
      {"a\xff.bin", "a" + r + ".bin"},
      {"\xe2\x82", r},              // one truncated sequence, one replacement
      {"\xe0\x80", r + r},          // overlong lead: each byte on its own
      {"\xed\xa0\x80", r + r + r},  // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(releaser::lossy_utf8(c.bytes), c.text);
}

}  // namespace
