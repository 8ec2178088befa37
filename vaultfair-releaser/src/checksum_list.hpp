#pragma once
// The SHA256SUMS file: one line per accepted artifact, in sha256sum's own
// format, so that `sha256sum -c SHA256SUMS` checks the server's copies.

#include <string>
#include <string_view>

namespace releaser {

inline constexpr std::string_view CHECKSUM_LIST_NAME = "SHA256SUMS";

// "<hex>  <name>\n". A name holding a backslash, CR or LF is written in
// sha256sum's escaped form: the line starts with a backslash and those
// characters become \\, \r and \n.
std::string checksum_line(std::string_view hex, std::string_view name);

}  // namespace releaser
