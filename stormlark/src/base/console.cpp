/*
 * Collects text in buffer_ and passes it to the file descriptor in flush, which all output goes
 * through. With tracking on, flush also updates open_line_ from the bytes just written, and
 * write_apart reads it to put a line below the open one and draw that one again.
 */
#include "console.hpp"

#include "common/file_text.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace stormlark {

namespace {

common::Error output_failure(std::string cause) {
  return common::make_error(std::move(cause)).wrapped("writing standard output");
}

}  // namespace

common::Result<void> Console::write(std::string_view text) {
  buffer_.append(text);
  if (text.find('\n') != std::string_view::npos) return flush();
  return {};
}

common::Result<void> Console::flush() {
  std::string_view pending = buffer_;
  while (!pending.empty()) {
    // write may take only part of the bytes, so the loop drops what was taken and goes on; a call
    // interrupted by a signal (EINTR) is simply repeated.
    ssize_t written = ::write(fd_, pending.data(), pending.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return output_failure(common::describe_os_error(errno));
    if (written == 0) return output_failure("the output took no bytes");
    pending.remove_prefix(static_cast<std::size_t>(written));
  }
  // Must come before the clear, since it reads the written text from buffer_.
  if (tracking_) remember_open_line();
  buffer_.clear();
  return {};
}

// memrchr rather than find_last_of: with the MQTT output this runs for the
// status line of almost every frame.
void Console::remember_open_line() {
  const char* begin = buffer_.data();
  const char* end = begin + buffer_.size();
  const auto* line_end = static_cast<const char*>(::memrchr(begin, '\n', buffer_.size()));
  const char* line_start = line_end != nullptr ? line_end + 1 : begin;
  const auto* redraw = static_cast<const char*>(::memrchr(line_start, '\r', static_cast<std::size_t>(end - line_start)));
  if (redraw != nullptr) {
    open_line_.assign(redraw, end);  // a carriage return overwrites the line from its start
  } else if (line_end != nullptr) {
    open_line_.assign(line_start, end);
  } else {
    // The text continues the open line: "partial " and then "text" leave "partial text". An empty
    // buffer changes nothing.
    open_line_.append(begin, end);
  }
}

common::Result<void> Console::write_apart(std::string_view line) {
  // Flushing first brings open_line_ up to date and empties buffer_, so replacing the buffer below
  // loses no text.
  if (auto flushed = flush(); !flushed) return flushed;
  if (open_line_.empty()) return write(line);
  std::string text(1, '\n');
  text += line;
  text += open_line_;
  buffer_ = std::move(text);
  return flush();
}

}  // namespace stormlark
