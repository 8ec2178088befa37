#pragma once
// Standard reason phrases for HTTP status codes.

#include <string_view>

namespace releaser {

// The phrase HTTP/1.1 defines for `status` (e.g. "Forbidden" for 403), or
// "<unknown status code>".
std::string_view reason_phrase(long status);

}  // namespace releaser
