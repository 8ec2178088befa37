#pragma once
// Decoding of HTTP response bodies to UTF-8 text, as browsers do it (WHATWG
// Encoding Standard): the Content-Type's charset label, a byte-order mark
// overriding it, malformed sequences as U+FFFD.

#include <string>
#include <string_view>

namespace common {

// The canonical WHATWG encoding name for a label ("latin1" -> "windows-1252"),
// or empty for an unknown label. Labels are matched without regard to ASCII
// case after trimming ASCII white space.
std::string_view whatwg_encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, or empty.
std::string charset_of_content_type(std::string_view content_type);

// Decodes `body` to UTF-8 following the rules above; unknown or missing
// labels mean UTF-8.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace common
