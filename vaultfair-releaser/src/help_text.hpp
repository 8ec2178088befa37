#pragma once
// What "--help" and "--version" print.

#include <string>

namespace releaser {

// "vaultfair-releaser <version>", the version the build was made from.
std::string version_line();

// The usage text, its last line included, without a final line end.
std::string help_text();

}  // namespace releaser
