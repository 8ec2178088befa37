#include "quoted_path.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace releaser {

namespace {

struct DecodedChar {
  char32_t code;
  std::size_t length;
};

// The well-formed UTF-8 sequence at `pos`, or nullopt with `bad_length` set to
// the length of the maximal ill-formed subpart starting there.
std::optional<DecodedChar> decode_at(std::string_view s, std::size_t pos, std::size_t& bad_length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(pos);
  bad_length = 1;
  if (c < 0x80) return DecodedChar{c, 1};
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t code;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    code = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    code = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (pos + k >= s.size()) return std::nullopt;
    unsigned char ck = byte(pos + k);
    unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (ck < min || ck > max) return std::nullopt;
    code = (code << 6) | (ck & 0x3F);
    bad_length = k + 1;
  }
  return DecodedChar{code, len};
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string quoted_path(const std::filesystem::path& path) {
  std::string_view s = path.native();
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t bad_length = 0;
    auto decoded = decode_at(s, pos, bad_length);
    if (!decoded) {
      for (std::size_t k = 0; k < bad_length; ++k)
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(s[pos + k]));
      pos += bad_length;
      continue;
    }
    char32_t c = decoded->code;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_control(c))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
          out.append(s.substr(pos, decoded->length));
    }
    pos += decoded->length;
  }
  out += '"';
  return out;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad_length = 0;
    if (auto decoded = decode_at(bytes, pos, bad_length)) {
      out.append(bytes.substr(pos, decoded->length));
      pos += decoded->length;
    } else {
      out += "\xEF\xBF\xBD";
      pos += bad_length;
    }
  }
  return out;
}

}  // namespace releaser
