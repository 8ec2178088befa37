#pragma once
// Standard output for the notifier: one buffer, written out at every line end
// and after every status line. Output that cannot be written fails with
// "writing standard output", caused by the system's error; the notifier
// stops on it.
//
// Once asked to, the console remembers the line left open by what it wrote
// last (the status line, which has no line end), so that a line from
// elsewhere (the MQTT connection's news, which comes whenever it comes) can
// go below it and the open line can be drawn again after it. Without the
// MQTT output nobody asks, and the status line of every frame costs nothing
// more.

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
  [[nodiscard]] common::Result<void> write(std::string_view text);
  // Writes out whatever is buffered (used after the status line).
  [[nodiscard]] common::Result<void> flush();
  // From now on, remember the line left open (for write_apart).
  void track_open_line() { tracking_ = true; }
  // `line` (ending in a line end) on a line of its own: after a line end
  // when a line is open, and then the open line again, from its last
  // carriage return on. Written out at once. Knows of open lines only once
  // track_open_line has been called.
  [[nodiscard]] common::Result<void> write_apart(std::string_view line);

 private:
  void remember_open_line();

  int fd_;
  std::string buffer_;
  bool tracking_ = false;
  // What the last written text left on the current line; empty after a line end.
  std::string open_line_;
};

}  // namespace stormlark
