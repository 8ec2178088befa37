#pragma once
// Starting `cargo` and waiting for it.

#include "common/error.hpp"

#include <string>
#include <vector>

namespace releaser {

struct CapturedRun {
  int wait_status = 0;  // as from waitpid
  std::string out;
  std::string err;
};

// Runs `program` (looked up on PATH) with stdin reading end of file and
// stdout and stderr captured. Fails with the system's error text when the
// program cannot be started.
common::Result<CapturedRun> run_captured(const std::string& program,
                                         const std::vector<std::string>& args);

// Runs `program` with the publisher's own standard streams and returns its
// wait status.
common::Result<int> run_inherited(const std::string& program,
                                  const std::vector<std::string>& args);

// A normal exit with code 0; death by a signal is not success.
bool exited_successfully(int wait_status);

}  // namespace releaser
