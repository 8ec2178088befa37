#pragma once
// Paths as they appear in console lines and error messages.

#include <filesystem>
#include <string>
#include <string_view>

namespace releaser {

// The path's text in double quotes. Inside, '"' and '\\' get a backslash,
// tab, CR, LF and NUL their short escapes, other control characters
// \u{hex}, and bytes that are not UTF-8 \xHH, so every path reads back
// unambiguously and nothing in it can move the cursor.
std::string quoted_path(const std::filesystem::path& path);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per
// maximal ill-formed subpart, the Unicode recommendation).
std::string lossy_utf8(std::string_view bytes);

}  // namespace releaser
