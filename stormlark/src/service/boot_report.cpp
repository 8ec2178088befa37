/*
 * Renders the parsed arguments as one block of text and hands it to the console in a single write.
 * boot_report fills a fixed template, then appends a line for each optional setting that holds a
 * value. The language list alone goes through quoted_list and its escaping; the topic is shown as
 * given.
 */
#include "boot_report.hpp"

#include "duration_setting.hpp"

#include "common/number_format.hpp"

#include <fmt/format.h>

namespace stormlark {

namespace {

void append_escaped(std::string& out, std::string_view entry) {
  for (std::size_t i = 0; i < entry.size(); ++i) {
    // Unsigned, because where char is signed a byte such as 0xc2 would be negative and pass the <
    // 0x20 test below.
    unsigned char byte = static_cast<unsigned char>(entry[i]);
    switch (byte) {
      // Each continue goes on to the next byte, so \n, \t and \r never reach the control-character
      // test, which would match them too.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xc2 && i + 1 < entry.size() && static_cast<unsigned char>(entry[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(entry[i + 1]) <= 0x9f) {
      // U+0080..U+009F, the C1 controls, encoded as C2 80..C2 9F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(entry[++i]));
    } else {
      // Other multi-byte characters pass through byte by byte: a byte in 80..9F is escaped only
      // straight after C2.
      out += static_cast<char>(byte);
    }
  }
}

}  // namespace

std::string quoted_list(const std::vector<std::string>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    append_escaped(out, entries[i]);
    out += '"';
  }
  out += ']';
  return out;
}

std::string boot_report(const Args& args) {
  std::string report = fmt::format(
      "Boot arguments:\n"
      "  center_lat: {}\n"
      "  center_lon: {}\n"
      "  delta: {}\n"
      "  ntfy_topic: {}\n"
      "  detector_fetch: {}\n"
      "  langs: {}\n"
      "  priority: {}\n",
      common::format_plain(args.center_lat), common::format_plain(args.center_lon),
      common::format_plain(args.delta), args.ntfy_topic, args.detector_fetch ? "true" : "false",
      quoted_list(args.langs), args.priority);
  // The alert policy's lines come only when it is asked for.
  if (args.radius_km) report += fmt::format("  radius_km: {}\n", common::format_plain(*args.radius_km));
  if (args.cooldown) report += fmt::format("  cooldown: {}\n", seconds_text(*args.cooldown));
  if (args.all_clear_minutes) report += fmt::format("  all_clear: {}\n", common::format_plain(*args.all_clear_minutes));
  return report;
}

common::Result<void> print_boot_report(const Args& args, Console& console) { return console.write(boot_report(args)); }

}  // namespace stormlark
