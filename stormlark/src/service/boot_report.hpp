#pragma once
// The "Boot arguments:" block printed right after the command line is read.

#include "args.hpp"
#include "console.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace stormlark {

// ["en", "lv"]: each entry quoted; \" \\ \n \t \r stay short, other control
// characters (C0, DEL, C1) become \u{hex}.
std::string quoted_list(const std::vector<std::string>& entries);

// The eight lines, each with its line end.
std::string boot_report(const Args& args);
// Fails only when the console cannot be written.
[[nodiscard]] common::Result<void> print_boot_report(const Args& args, Console& console);

}  // namespace stormlark
