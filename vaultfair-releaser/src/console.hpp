#pragma once
// Operator lines. Each line is flushed at once so that stdout, stderr and the
// output of child processes keep their order when they share a file or pipe.

#include "common/error.hpp"

#include <string_view>

namespace releaser {

// line + "\n" on standard output. Failing to write it (a full disk, a file
// size limit) fails the run: these lines are its record, and a caller reading
// them must not take a cut-short record for a whole one. A pipe closed by
// its reader fails the same way (EPIPE): main ignores SIGPIPE.
[[nodiscard]] common::Result<void> print_out(std::string_view line);
// line + "\n" on standard error, where a failure has no one left to tell.
void print_err(std::string_view line);
void flush_console();

}  // namespace releaser
