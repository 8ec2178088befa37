#pragma once
// The Content-Type of an uploaded file's form part.

#include <filesystem>
#include <string_view>

namespace releaser {

// The media type registered for the file's extension, matched without regard
// to ASCII case; "application/octet-stream" when there is no extension or it
// is not in the table.
std::string_view media_type_for(const std::filesystem::path& file);

}  // namespace releaser
