#include "checksum_list.hpp"

namespace releaser {

std::string checksum_line(std::string_view hex, std::string_view name) {
  bool escaped = name.find_first_of("\\\r\n") != std::string_view::npos;
  std::string line = escaped ? "\\" : "";
  line += hex;
  line += "  ";
  for (char c : name) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else line += c;
  }
  line += '\n';
  return line;
}

}  // namespace releaser
