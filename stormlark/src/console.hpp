#pragma once
// Standard output for the notifier: one buffer, written out at every line end
// and after every status line. A write that fails is a stop.

#include <string>
#include <string_view>

namespace stormlark {

class Console {
 public:
  explicit Console(int fd = 1) : fd_(fd) {}

  // Appends text; any line end inside it writes the buffer out.
  void write(std::string_view text);
  // Writes out whatever is buffered (used after the status line).
  void flush();

 private:
  int fd_;
  std::string buffer_;
};

}  // namespace stormlark
