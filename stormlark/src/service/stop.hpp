#pragma once
// How the notifier ends when it cannot go on.
//
// Only the places that decide how the notifier ends call these: main, for a
// runtime that cannot start or a monitor that fails, and the driver for
// every failure while it runs. Everything below them returns its errors.

#include "common/error.hpp"

#include <string_view>

namespace stormlark {

// Ends the process at once, without cleanup (coroutines that are still
// suspended hold sockets, timers and transfers): "stormlark: <failure>" on
// standard error, each cause after ": ", then exit status 1.
[[noreturn]] void stop(const common::Error& failure);
// The same for a step that failed: "stormlark: <step>: <error>".
[[noreturn]] void stop(std::string_view step, const common::Error& error);

}  // namespace stormlark
