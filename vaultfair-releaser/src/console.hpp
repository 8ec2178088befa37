#pragma once
// Operator lines. Each line is flushed at once so that stdout, stderr and the
// output of child processes keep their order when they share a file or pipe.

#include <string_view>

namespace releaser {

void print_out(std::string_view line);  // line + "\n" on standard output
void print_err(std::string_view line);  // line + "\n" on standard error
void flush_console();

}  // namespace releaser
