/*
 * Turns a Boost.JSON value into text in one recursive walk that appends to a single string.
 * write_value picks the form by kind, hands strings and keys to write_string and doubles to
 * write_double, and calls itself for elements and member values. The helpers only append, so the
 * order of the calls is the order of the text.
 */
#include "compact_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace stormlark {
namespace {

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
        // there, count as below 0x20 and be escaped instead of copied.
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
          out += c;
    }
  }
  out += '"';
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a format or precision, to_chars gives the shortest text that reads back to the same
  // double, which fits well within 64 bytes.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // 2.0 comes out as "2" and gets ".0"; 1e23 comes out as "1e+23", whose 'e' already marks it as
  // floating point.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_value(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null: out += "null"; break;
    case boost::json::kind::bool_: out += value.get_bool() ? "true" : "false"; break;
    case boost::json::kind::int64: out += fmt::format("{}", value.get_int64()); break;
    case boost::json::kind::uint64: out += fmt::format("{}", value.get_uint64()); break;
    case boost::json::kind::double_: write_double(out, value.get_double()); break;
    case boost::json::kind::string: write_string(out, value.get_string()); break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      // Pointers are sorted rather than the members, so the const input keeps its own order and no
      // subtree is copied.
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& member : value.get_object()) members.push_back(&member);
      // string_view compares as unsigned bytes, which for UTF-8 is code point order.
      std::stable_sort(members.begin(), members.end(),
                       [](const auto* a, const auto* b) { return a->key() < b->key(); });
      out += '{';
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ',';
        first = false;
        write_string(out, member->key());
        out += ':';
        write_value(out, member->value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string to_sorted_compact_json(const boost::json::value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace stormlark
