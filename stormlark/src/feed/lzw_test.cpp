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
      // An entry ends with the first character of the phrase after its own,
      // whatever that character's UTF-8 length.
      {U"\u00e9A\u0100\u0101", "\u00e9A\u00e9AA\u00e9"},
      {U"\u4e2dA\u0100\u0101", "\u4e2dA\u4e2dAA\u4e2d"},
      {U"\U0001F600A\u0100\u0101", "\U0001F600A\U0001F600AA\U0001F600"},
      {U"\U0001F600\u0100\u0101", "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"},
      // Phrases of 1 to 18 characters, then the 17-character entry again:
      // longer than the 16 bytes copied at once.
      {U"A\u0100\u0101\u0102\u0103\u0104\u0105\u0106\u0107\u0108\u0109\u010a\u010b\u010c\u010d\u010e"
       U"\u010f\u0110\u0110B",
       std::string(171, 'A') + std::string(18, 'A') + "B"},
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

  // The last code reaching the limit exactly, or passing it by one byte, on
  // each way a code adds text: an ASCII literal, a two-byte literal, an entry.
  const std::size_t m = n - 3;
  const std::size_t rest = stormlark::MAX_DECODED_BYTES - total(m);
  struct Tail {
    std::size_t literals;  // 'A's before the last code
    std::u32string last;
    bool fits;
  };
  const std::vector<Tail> tails = {
      {rest - 1, U"A", true},      {rest, U"A", false},
      {rest - 2, U"\u00e9", true}, {rest - 1, U"\u00e9", false},
      {rest - 2, U"\u0100", true}, {rest - 1, U"\u0100", false},  // code 256 is "AA"
  };
  for (const auto& t : tails) {
    auto decoded = stormlark::decode_lzw(growing(m) + std::string(t.literals, 'A') + to_utf8(t.last));
    if (t.fits) {
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(decoded->size(), stormlark::MAX_DECODED_BYTES);
    } else {
      EXPECT_FALSE(decoded) << t.literals;
    }
  }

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

// More codes than there are characters to name them: a frame of literals,
// two-byte ones among them, long enough that codes up to U+10FFFF are all
// assigned, then codes that name its entries from the first to the last.
struct LongFrame {
  std::string frame;
  std::string decoded;
};
LongFrame long_literal_frame() {
  auto literal = [](std::size_t k) -> char32_t {
    return static_cast<char32_t>(k % 7 == 3 ? U'\u00e9' + k % 5 : U'a' + k % 26);
  };
  std::u32string frame;
  for (std::size_t k = 0; k < 1'300'000; ++k) frame += literal(k);
  std::u32string decoded = frame;
  for (char32_t code : {U'\U0010FFFF', U'\U0010FFFE', U'\u0100', U'\u0101', U'\uFFFF', U'\U00010000', U'\uD7FF',
                        U'\uE000', U'\U00080000'}) {
    frame += code;
    // Entry 256 + k: literal k and the first (only) character of literal k + 1.
    decoded += literal(code - 256);
    decoded += literal(code - 255);
  }
  return {to_utf8(frame), to_utf8(decoded)};
}

TEST(DecodeLzw, NamesEveryPhraseUpToU10FFFFInAFrameOfMoreCodes) {
  const LongFrame f = long_literal_frame();
  EXPECT_EQ(decoded_or_error(f.frame), f.decoded);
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
      long_literal_frame().frame,
      to_utf8(U"AB\u0100"),
      "A\xC3",
      growing(12000),  // refused: over the limit
      "",
      to_utf8(U"\u00e9\u0100\u0101"),
      lzw_reference::encode(U"TOBEORNOTTOBEORTOBEORNOT"),
  };
  // As the driver uses it (buffers released after each frame) and without.
  for (bool release : {true, false}) {
    stormlark::LzwDecoder decoder;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto kept = decoder.decode(frames[i]);
      const std::string got = kept ? std::string(*kept) : "error: " + kept.error().message;
      EXPECT_EQ(got, decoded_or_error(frames[i])) << "frame " << i << (release ? ", released" : "");
      if (release) decoder.release_large_buffers();
    }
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
