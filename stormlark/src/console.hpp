#pragma once
// Standard output for the notifier: one buffer, written out at every line end
// and after every status line. Output that cannot be written is a stop.

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace stormlark {

class Console {
 public:
  explicit Console(int fd = 1) : fd_(fd) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Appends text; when it holds a line end, everything buffered is written out.
  void write(std::string_view text);
  // Writes out whatever is buffered (used after the status line).
  void flush();

 private:
  int fd_;
  std::string buffer_;
};

// Ends the process at once, without cleanup: "stormlark: <step>: <error>" on
// standard error, then exit status 1.
[[noreturn]] void stop(std::string_view step, std::string_view error);
[[noreturn]] void stop(std::string_view step, const common::Error& error);

}  // namespace stormlark
