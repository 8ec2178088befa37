#pragma once
// The bounds on each upload, and the setting that moves the stall bound.

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <chrono>

namespace releaser {

inline constexpr const char* STALL_TIMEOUT_VARIABLE = "VAULTFAIR_STALL_TIMEOUT";
inline constexpr std::chrono::seconds DEFAULT_STALL_TIMEOUT{60};
// An hour at most: a larger number is more likely milliseconds typed by
// mistake than a wish to wait longer.
inline constexpr std::chrono::seconds MAX_STALL_TIMEOUT{3600};

// The stall bound from the variable's text, 1 to 3600 s. Empty text counts
// as unset (60 s): a CI job that passes on a variable its pipeline never
// defined hands over empty text, not nothing.
common::Result<std::chrono::seconds> parse_stall_timeout(const char* text);

// No bound on the whole request: a large artifact on a slow link may take
// hours. What ends the run is a connection that is not set up within 30 s,
// an upload that moves nothing for `stall_timeout` (the wait for the answer
// after the body included: a server that took the file and hung), and an
// answer longer than 1 MiB, which would be printed whole after
// "Upload success: ".
common::HttpLimits upload_limits(std::chrono::seconds stall_timeout);

}  // namespace releaser
