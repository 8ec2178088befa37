#include "lzw.hpp"

#include "bench/lzw_reference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using lzw_reference::to_utf8;

std::string decoded_or_error(std::string_view frame) {
  auto r = stormlark::decode_lzw(frame);
  return r ? *r : "error: " + r.error().message;
}

TEST(DecodeLzw, FollowsTheDecodingRules) {
  struct Case {
    std::u32string frame;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {U"", ""},
      {U"A", "A"},
      {U"\u0100", "\xC4\x80"},            // a lone first character is literal even above 255
      {U"\U0001F600", "\xF0\x9F\x98\x80"},  // one character outside the BMP is one code
      {U"{\"a\":1}", "{\"a\":1}"},
      {U"\u00e9\u00ff", "\xC3\xA9\xC3\xBF"},  // literals 128..255 come out as two-byte UTF-8
      {U"AB\u0100", "ABAB"},                   // code 256 is defined by the second character
      {U"A\u0100", "AAA"},                     // code 256 used by the step that defines it
      {U"A\u0102", "AAA"},                     // beyond the next code: treated the same way
      {U"\u0100\u0100", "\xC4\x80\xC4\x80\xC4\x80"},
      {U"ABC\u0100\u0101\u0102", "ABCABBCCA"},
      {U"\u00e9\u0100\u0101", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {U"x\U0001F600", "xxx"},  // a huge undefined code is still previous + first
  };
  for (const auto& c : cases) EXPECT_EQ(decoded_or_error(to_utf8(c.frame)), c.decoded);
}

TEST(DecodeLzw, RefusesMalformedTextAndOversizedOutput) {
  // 'A' then n codes that each name the entry being defined: the phrases grow
  // by one character each, n(n+1)/2 + ... bytes in all.
  auto growing = [](std::size_t n) {
    std::u32string frame = U"A";
    for (std::size_t k = 0; k < n; ++k) frame += static_cast<char32_t>(256 + k);
    return to_utf8(frame);
  };
  auto total = [](std::size_t n) { return (n + 1) * (n + 2) / 2; };
  std::size_t n = 1;
  while (total(n + 1) <= stormlark::MAX_DECODED_BYTES) ++n;

  auto at_limit = stormlark::decode_lzw(growing(n));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->size(), total(n));
  EXPECT_EQ(decoded_or_error(growing(n + 1)), "error: decoded text exceeds 64 MiB");

  for (std::string frame : {"\xFF", "A\xC3", "A\xED\xA0\x80", "A\xC0\x80", "\xF4\x90\x80\x80"})
    EXPECT_EQ(decoded_or_error(frame), "error: frame text is not valid UTF-8");
}

// A text long enough that the encoder's codes pass the surrogate range and
// U+FFFF, so the frame holds 2-, 3- and 4-byte characters.
std::u32string long_text() {
  std::minstd_rand rng(7);
  std::u32string text;
  const std::u32string alphabet = U"{}[]:,\"0123456789.-abcdefghijklmnopqrstuvwxyz\u00e9\u00fc";
  while (text.size() < 600000) text += alphabet[rng() % alphabet.size()];
  return text;
}

TEST(DecodeLzw, RoundTripsTheEncoder) {
  const std::vector<std::u32string> texts = {
      U"{\"time\":1712345678901234567,\"lat\":56.97734,\"lon\":24.13597,\"sig\":[{\"sta\":1},{\"sta\":1}]}",
      U"TOBEORNOTTOBEORTOBEORNOT",
      U"\U0001F600aaaaaaa\u00e9\u00e9\u00e9",  // a first character above 255 is sent as itself
      long_text(),
  };
  for (const auto& text : texts) {
    std::string frame = lzw_reference::encode(text);
    EXPECT_EQ(decoded_or_error(frame), to_utf8(text));
  }
  std::string long_frame = lzw_reference::encode(texts.back());
  EXPECT_NE(long_frame.find('\xC4'), std::string::npos) << "two-byte codes expected";
  EXPECT_NE(long_frame.find('\xF0'), std::string::npos) << "codes beyond U+FFFF expected";
}

// One decoder serves a whole connection: whatever came before (a long frame
// that grew its buffers past what it keeps, a refused frame) must not show in
// the next result.
TEST(DecodeLzw, ADecoderKeptAcrossFramesGivesWhatAFreshOneGives) {
  auto growing = [](std::size_t n) {
    std::u32string frame = U"A";
    for (std::size_t k = 0; k < n; ++k) frame += static_cast<char32_t>(256 + k);
    return to_utf8(frame);
  };
  const std::vector<std::string> frames = {
      lzw_reference::encode(U"{\"time\":1712345678901234567,\"sig\":[{\"sta\":1},{\"sta\":1}]}"),
      lzw_reference::encode(long_text()),  // 600 KB of text: past what the decoder keeps
      to_utf8(U"AB\u0100"),
      "A\xC3",
      growing(12000),  // refused: over the limit
      "",
      to_utf8(U"\u00e9\u0100\u0101"),
      lzw_reference::encode(U"TOBEORNOTTOBEORTOBEORNOT"),
  };
  stormlark::LzwDecoder decoder;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    auto kept = decoder.decode(frames[i]);
    const std::string got = kept ? std::string(*kept) : "error: " + kept.error().message;
    EXPECT_EQ(got, decoded_or_error(frames[i])) << "frame " << i;
  }
}

TEST(DecodeLzw, MatchesThePlainDecoderOnArbitraryCodes) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::u32string frame;
    std::uint32_t next = 256;
    std::size_t length = 1 + rng() % 200;
    for (std::size_t k = 0; k < length; ++k, ++next) {
      switch (rng() % 4) {
        case 0: frame += static_cast<char32_t>(rng() % 256); break;
        case 1: frame += static_cast<char32_t>(256 + rng() % (next - 255 + 3)); break;
        case 2: frame += static_cast<char32_t>(0x10000 + rng() % 0x100); break;
        default: frame += static_cast<char32_t>(next - 1 - rng() % 3); break;
      }
      if (frame.back() >= 0xD800 && frame.back() <= 0xDFFF) frame.back() = U'x';
    }
    std::string utf8 = to_utf8(frame);
    EXPECT_EQ(decoded_or_error(utf8), lzw_reference::decode_baseline(utf8)) << round;
  }
}

}  // namespace
