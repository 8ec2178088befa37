/*
 * Loads the kept text and swaps in a new one as a whole. A failing step of the replacement comes
 * back as an error naming the step and the system's reason, and the temporary file is unlinked
 * first if it had been opened.
 */
#include "state_file.hpp"

#include "common/file_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace stormlark {

namespace {

common::Error os_error(const char* step, int error_number) {
  return common::make_error(std::string(step) + ": " + common::describe_os_error(error_number));
}

}  // namespace

common::Result<std::optional<std::string>> read_state_file(const std::filesystem::path& path) {
  std::error_code error;
  // If the check itself fails, error is set and the read goes ahead, so that a fault does not pass
  // for an absent file.
  if (!std::filesystem::exists(path, error) && !error) return std::optional<std::string>();
  auto bytes = common::read_file_bytes(path);
  if (!bytes) return bytes.error();
  return std::optional<std::string>(std::move(*bytes));
}

common::Result<void> replace_state_file(const std::filesystem::path& path, std::string_view text) {
  const std::string temporary = path.string() + ".new";
  // Only the notifier's own user reads it: it names where strikes fell
  // near the user's home.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return os_error("cannot create its temporary file", errno);
  const auto give_up = [fd, &temporary](const char* step) {
    // Saved first, as close and unlink may set errno themselves.
    const int error_number = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    return os_error(step, error_number);
  };
  for (std::size_t written = 0; written < text.size();) {
    // One write may take only part of the text; written marks where the next one starts.
    const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return give_up("cannot write");
    }
    written += static_cast<std::size_t>(count);
  }
  if (::fsync(fd) != 0) return give_up("cannot write it to the disk");
  // give_up is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return os_error("cannot write", error_number);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return os_error("cannot replace it", error_number);
  }
  return {};
}

}  // namespace stormlark
