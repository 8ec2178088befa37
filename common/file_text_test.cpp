#include "common/file_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(IsValidUtf8, AcceptsWellFormedRejectsTheRest) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},                  // é
      {"\xE2\x9A\xA1", true},              // ⚡
      {"\xF0\x9F\x8C\xA9", true},          // 🌩
      {"\xC3", false},                     // truncated
      {"\xC0\xAF", false},                 // overlong
      {"\xE0\x80\xAF", false},             // overlong
      {"\xED\xA0\x80", false},             // surrogate
      {"\xF4\x90\x80\x80", false},         // above U+10FFFF
      {"\xFF", false},
      {"\xEF\xBB\xBF{}", true},            // a BOM is valid UTF-8 text
  };
  for (const auto& c : cases) EXPECT_EQ(common::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(ReadFile, MissingFileGivesSystemTextWithNumber) {
  auto r = common::read_file_bytes("/nonexistent/for/sure");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
}

}  // namespace
