#pragma once
// How a failed run is reported on standard error.

#include "common/error.hpp"

#include <string>

namespace releaser {

// "Error: <message>\n", and for an error with causes a blank line,
// "Caused by:" and one entry per cause.
std::string format_failure_report(const common::Error& error);

}  // namespace releaser
