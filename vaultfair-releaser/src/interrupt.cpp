#include "interrupt.hpp"

#include <csignal>
#include <iterator>
#include <unistd.h>

namespace releaser {

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM};
static_assert(std::size(SIGNALS) == 2);

// Async-signal-safe: write and raise only, and no state. The line is cleared
// whether or not a bar is drawn at this moment: between bars the cursor
// stands at the start of an empty line, where clearing changes nothing.
// SA_RESETHAND has put back the default action, and the signal stays blocked
// until the handler returns, so the raised one then ends the process.
void erase_and_reraise(int signal_number) {
  static constexpr char ERASE[] = "\r\x1b[K";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, ERASE, sizeof ERASE - 1);
  ::raise(signal_number);
}

}  // namespace

EraseLineOnInterrupt::EraseLineOnInterrupt(bool enabled) {
  if (!enabled) return;
  struct sigaction action {};
  action.sa_handler = &erase_and_reraise;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    if (::sigaction(SIGNALS[i], nullptr, &before_[i]) != 0 || before_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(SIGNALS[i], &action, nullptr) == 0;
  }
}

EraseLineOnInterrupt::~EraseLineOnInterrupt() {
  for (int i = 0; i < SIGNAL_COUNT; ++i) {
    if (installed_[i]) ::sigaction(SIGNALS[i], &before_[i], nullptr);
  }
}

}  // namespace releaser
