#pragma once
// Reference LZW for tests, fuzzing and the benchmark, not for the program:
// a decoder written the plain way (a hash map from code to phrase string,
// phrases collected and joined once) and an encoder that makes frames in the
// feed's format. Characters are Unicode scalar values held in UTF-8 strings.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lzw_reference {

inline std::string to_utf8(std::u32string_view chars) {
  std::string out;
  for (char32_t c : chars) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// `text` must be valid UTF-8.
inline std::u32string from_utf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += c;
    i += length;
  }
  return out;
}

// The decoding rules, step by step, with whole strings for every phrase.
inline std::string decode_baseline(std::string_view text) {
  std::u32string codes = from_utf8(text);
  if (codes.empty()) return {};
  std::unordered_map<std::uint32_t, std::u32string> dictionary;
  std::u32string previous(1, codes[0]);
  char32_t first = codes[0];
  std::vector<std::u32string> decoded{previous};
  std::uint32_t next_code = 256;
  for (std::size_t i = 1; i < codes.size(); ++i) {
    std::uint32_t code = codes[i];
    std::u32string phrase;
    if (code < 256) {
      phrase = std::u32string(1, static_cast<char32_t>(code));
    } else if (auto it = dictionary.find(code); it != dictionary.end()) {
      phrase = it->second;
    } else {
      phrase = previous + first;
    }
    decoded.push_back(phrase);
    first = phrase[0];
    dictionary[next_code++] = previous + first;
    previous = std::move(phrase);
  }
  std::string out;
  for (const auto& phrase : decoded) out += to_utf8(phrase);
  return out;
}

// Standard LZW over characters. Every character after the first must be below
// U+0100 (only those can be sent as literals). Codes that fall among the UTF-16
// surrogates cannot be sent as characters, so those entries are never used.
inline std::string encode(std::u32string_view text) {
  if (text.empty()) return {};
  std::unordered_map<std::u32string, std::uint32_t> dictionary;
  auto code_of = [&](const std::u32string& phrase) -> std::uint32_t {
    return phrase.size() == 1 ? static_cast<std::uint32_t>(phrase[0]) : dictionary.at(phrase);
  };
  std::u32string codes;
  std::uint32_t next_code = 256;
  std::u32string phrase(1, text[0]);
  for (std::size_t i = 1; i <= text.size(); ++i) {
    if (i < text.size()) {
      std::u32string longer = phrase + text[i];
      if (dictionary.count(longer)) {
        phrase = std::move(longer);
        continue;
      }
    }
    codes += static_cast<char32_t>(code_of(phrase));
    if (i < text.size()) {
      // The decoder assigns the same code when it reads the next one.
      std::uint32_t code = next_code++;
      if (code < 0xD800 || code > 0xDFFF) dictionary[phrase + text[i]] = code;
      phrase = std::u32string(1, text[i]);
    }
  }
  return to_utf8(codes);
}

}  // namespace lzw_reference
