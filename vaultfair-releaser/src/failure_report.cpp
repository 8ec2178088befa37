#include "failure_report.hpp"

#include <fmt/format.h>

#include <string_view>

namespace releaser {

namespace {

// Appends `text` with every line after the first indented by `indent`.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    auto nl = text.find('\n', start);
    if (!first) out += indent;
    out += text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    out += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    first = false;
  }
}

}  // namespace

std::string format_failure_report(const common::Error& error) {
  std::string out = "Error: ";
  append_indented(out, error.message, "");
  if (error.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (error.causes.size() == 1) {
    out += "    ";
    append_indented(out, error.causes.front(), "    ");
    return out;
  }
  for (std::size_t i = 0; i < error.causes.size(); ++i) {
    out += fmt::format("{:>5}: ", i);
    append_indented(out, error.causes[i], "       ");
  }
  return out;
}

}  // namespace releaser
