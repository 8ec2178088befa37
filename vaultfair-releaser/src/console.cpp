#include "console.hpp"

#include <cstdio>

namespace releaser {

namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void print_out(std::string_view line) { write_line(stdout, line); }

void print_err(std::string_view line) {
  std::fflush(stdout);
  write_line(stderr, line);
}

void flush_console() {
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace releaser
