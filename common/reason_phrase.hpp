#pragma once
// Standard reason phrases for HTTP status codes.

#include <optional>
#include <string_view>

namespace common {

// The phrase HTTP/1.1 itself defines for `status` (RFC 9110: e.g.
// "Forbidden" for 403); nothing for any other code.
std::optional<std::string_view> core_reason_phrase(long status);

// The same, plus the statuses added later for servers that limit their
// clients (RFC 6585: 428, 429, 431, 511).
std::optional<std::string_view> reason_phrase(long status);

}  // namespace common
