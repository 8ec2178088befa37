#include "console.hpp"

#include "common/file_text.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace stormlark {

void Console::write(std::string_view text) {
  buffer_.append(text);
  if (text.find('\n') != std::string_view::npos) flush();
}

void Console::flush() {
  std::string_view pending = buffer_;
  while (!pending.empty()) {
    ssize_t written = ::write(fd_, pending.data(), pending.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) stop("writing standard output", common::describe_os_error(errno));
    if (written == 0) stop("writing standard output", "the output took no bytes");
    pending.remove_prefix(static_cast<std::size_t>(written));
  }
  buffer_.clear();
}

void stop(std::string_view step, std::string_view error) {
  std::string line = fmt::format("stormlark: {}: {}\n", step, error);
  // Best effort: standard error is all that is left to report on.
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(EXIT_FAILURE);
}

void stop(std::string_view step, const common::Error& error) {
  std::string text = error.message;
  for (const std::string& cause : error.causes) text += ": " + cause;
  stop(step, text);
}

}  // namespace stormlark
