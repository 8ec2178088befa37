#pragma once
// When an upload is tried again, and after how long. Off unless
// VAULTFAIR_TRIES asks for more than one try.

#include "common/error.hpp"

#include <chrono>
#include <optional>

namespace releaser {

inline constexpr const char* TRIES_VARIABLE = "VAULTFAIR_TRIES";
inline constexpr int MAX_TRIES = 10;
inline constexpr std::chrono::seconds MAX_BACKOFF{30};
inline constexpr std::chrono::seconds MAX_RETRY_AFTER{60};

// The number of tries per upload from the variable's text (absent: 1).
common::Result<int> parse_tries(const char* text);

// A server that is overloaded or failing for the moment: 5xx and 429.
bool is_retried_status(long status);

// A failure to get an answer that may well pass: name resolution,
// connecting, a connection broken while sending or receiving, a stall.
// TLS verification, an unusable URL or a redirect loop will not.
bool is_transient_failure(const common::Error& error);

// The wait before try `failed_tries` + 1: what the server's Retry-After asks
// for, at most 60 s; without one 1, 2, 4 ... s, at most 30 s.
std::chrono::seconds retry_delay(int failed_tries, std::optional<std::chrono::seconds> retry_after);

}  // namespace releaser
