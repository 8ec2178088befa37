#pragma once
// A one-line upload progress display for interactive use. It lives on
// standard error only while an upload runs and erases itself afterwards, so
// the publisher's own lines read the same with or without it.

#include <chrono>
#include <cstdint>
#include <string>

namespace releaser {

// "  1.5 MiB / 10.0 MiB [#####...............]  3.0 MiB/s  00:03 left",
// fitted to `width` columns (the bar shrinks, and is dropped on very narrow
// terminals). `total` 0 means unknown: no bar and no time left.
std::string render_progress_line(std::uint64_t sent, std::uint64_t total, double elapsed_seconds,
                                 int width);

class ProgressBar {
 public:
  // Shows nothing unless `enabled`; see progress_bar_wanted().
  explicit ProgressBar(bool enabled);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // Redraws at most a few times a second.
  void update(std::uint64_t sent, std::uint64_t total);
  // Erases the line if anything was drawn.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_draw_{};
};

// True when standard error is a terminal.
bool progress_bar_wanted();

}  // namespace releaser
