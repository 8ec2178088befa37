#pragma once
// The notifier's version: what --version names, and what the home-automation
// device reports.

namespace stormlark {

inline constexpr const char* PROGRAM_VERSION = "0.1.2";

}  // namespace stormlark
