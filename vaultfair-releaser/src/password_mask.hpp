#pragma once
// Keeping the password out of what the publisher prints. It travels only as
// the value of the upload URL's "pw" query parameter, so that is where it
// can turn up in a message (a URL quoted by the HTTP client or a server's
// redirect), raw or percent-encoded.

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace releaser {

// `text` with every "pw=<password>" shown as "pw=***", the password matched
// raw or percent-encoded (hex digits in either case) and only as a whole
// value: it must end where the text, the query or the URL ends. Other
// occurrences of the password's letters stay as they are.
std::string mask_password(std::string_view text, std::string_view password);

// The same for an error's message and each of its causes.
common::Error mask_password(const common::Error& error, std::string_view password);

}  // namespace releaser
