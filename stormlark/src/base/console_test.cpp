/*
 * Drives a Console over a non-blocking pipe and compares the exact bytes that arrive: when
 * buffered text goes out, what write_apart adds for different open lines, and which error a failed
 * write gives. Console does not close its descriptor, so Pipe does. The failure tests use a pipe
 * without a reader and an invalid descriptor.
 */
#include "console.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

namespace stormlark {
namespace {

// Both ends of a pipe; the read end never blocks, so "nothing written yet"
// reads as an empty string.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    read_end = fds[0];
    write_end = fds[1];
  }
  ~Pipe() {
    // A test may have closed the read end itself and set it to -1; closing the same number twice
    // could hit a descriptor opened since.
    if (read_end >= 0) ::close(read_end);
    ::close(write_end);
  }
  std::string drain() const {
    std::string out;
    char buffer[4096];
    // With the write end still open, an empty pipe makes read return -1 (EAGAIN), which ends the
    // loop just as 0 at the end of the data would.
    for (ssize_t n; (n = ::read(read_end, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
  }
};

TEST(Console, HoldsTextUntilALineEndOrAFlush) {
  Pipe pipe;
  Console console(pipe.write_end);
  EXPECT_TRUE(console.write("Delay: "));
  EXPECT_TRUE(console.write("2.5ms"));
  EXPECT_EQ(pipe.drain(), "");
  // A line end anywhere releases the whole buffer, including the " Strike" after it, not just the
  // finished line.
  EXPECT_TRUE(console.write(" | \n Strike"));
  EXPECT_EQ(pipe.drain(), "Delay: 2.5ms | \n Strike");
  EXPECT_TRUE(console.write("\rstatus"));
  EXPECT_EQ(pipe.drain(), "");
  EXPECT_TRUE(console.flush());
  EXPECT_EQ(pipe.drain(), "\rstatus");
}

TEST(Console, WritesALineApartBelowTheOpenLineAndDrawsThatLineAgain) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // each written, then flushed
    std::string shown;                // what the line apart adds
  };
  const Case cases[] = {
      {"nothing written yet", {}, "MQTT news\n"},
      {"after a whole line", {"Connected!\n"}, "MQTT news\n"},
      {"after a status line", {"Connected!\n", "\rDelay: 1ms      "}, "\nMQTT news\n\rDelay: 1ms      "},
      {"after several status lines: the last one",
       {"\rDelay: 1ms      ", "\rDelay: 22ms      "},
       "\nMQTT news\n\rDelay: 22ms      "},
      // A strike report continues on the status line's row and ends it.
      {"after a report that ended the status line", {"\rDelay: 1ms      ", "Delay: 2ms | \n Strike\n"}, "MQTT news\n"},
      {"after a line left open without a carriage return", {"partial ", "text"}, "\nMQTT news\npartial text"},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    Console console(pipe.write_end);
    console.track_open_line();
    for (const std::string& text : c.before) {
      ASSERT_TRUE(console.write(text));
      ASSERT_TRUE(console.flush());
    }
    // Throws away the output of the preparation, so that the comparison sees only what write_apart
    // adds.
    pipe.drain();
    ASSERT_TRUE(console.write_apart("MQTT news\n"));
    EXPECT_EQ(pipe.drain(), c.shown) << c.name;
  }
}

TEST(Console, KeepsTheRedrawnLineOpenForTheNextLineApart) {
  Pipe pipe;
  Console console(pipe.write_end);
  console.track_open_line();
  ASSERT_TRUE(console.write("\rDelay: 1ms      "));
  ASSERT_TRUE(console.flush());
  ASSERT_TRUE(console.write_apart("one\n"));
  ASSERT_TRUE(console.write_apart("two\n"));
  // The redrawn text starts with the carriage return, so the flush stores the same status line
  // again and the second line apart finds it open.
  EXPECT_EQ(pipe.drain(), "\rDelay: 1ms      \none\n\rDelay: 1ms      \ntwo\n\rDelay: 1ms      ");
}

// The driver stops on these errors; they name the failed step and the
// system's error.
TEST(ConsoleFailure, AWriteNobodyReadsNamesTheSystemError) {
  // By default SIGPIPE would end the test process; when it is ignored, the write returns EPIPE,
  // which is error 32 on Linux.
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  ::close(pipe.read_end);
  // Keeps the destructor of Pipe from closing this end again.
  pipe.read_end = -1;
  Console console(pipe.write_end);
  auto written = console.write("Boot arguments:\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "writing standard output");
  EXPECT_EQ(written.error().causes, std::vector<std::string>{"Broken pipe (os error 32)"});
}

TEST(ConsoleFailure, AFailedFlushIsAnError) {
  Console console(-1);
  // There is no line end, so this only buffers and succeeds; the bad descriptor shows up at the
  // flush.
  auto written = console.write("\rDelay: 1ms");
  auto flushed = written ? console.flush() : written;
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message, "writing standard output");
  EXPECT_EQ(flushed.error().causes, std::vector<std::string>{"Bad file descriptor (os error 9)"});
}

}  // namespace
}  // namespace stormlark
