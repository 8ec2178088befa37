#pragma once
// Ctrl-C (or a SIGTERM) while a progress bar may be on the line: the bar is
// erased, then the process ends by that same signal, as it would have
// without the publisher's help, so a shell or CI runner sees the real cause.

#include <csignal>

namespace releaser {

// Installed for the uploads only, and only where a bar is drawn (standard
// error a terminal): cargo's own output is never touched. A signal the
// publisher was started with ignored (a background job's SIGINT) stays
// ignored; the destructor puts back what was there before.
class EraseLineOnInterrupt {
 public:
  explicit EraseLineOnInterrupt(bool enabled);
  EraseLineOnInterrupt(const EraseLineOnInterrupt&) = delete;
  EraseLineOnInterrupt& operator=(const EraseLineOnInterrupt&) = delete;
  ~EraseLineOnInterrupt();

 private:
  static constexpr int SIGNAL_COUNT = 2;  // SIGINT, SIGTERM
  struct sigaction before_[SIGNAL_COUNT] {};
  bool installed_[SIGNAL_COUNT] = {};
};

}  // namespace releaser
