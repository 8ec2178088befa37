#include "stop.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace stormlark {

void stop(const common::Error& failure) {
  const std::string line = "stormlark: " + failure.display() + '\n';
  // Best effort: standard error is all that is left to report on.
  [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, line.data(), line.size());
  std::_Exit(EXIT_FAILURE);
}

void stop(std::string_view step, const common::Error& error) { stop(error.wrapped(std::string(step))); }

}  // namespace stormlark
