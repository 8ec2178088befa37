#pragma once
#include "args.hpp"
#include "console.hpp"

namespace stormlark {

// The eight "Boot arguments:" lines.
std::string boot_report(const Args& args);
void print_boot_report(const Args& args, Console& console);

}  // namespace stormlark
