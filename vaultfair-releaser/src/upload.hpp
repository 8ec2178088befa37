#pragma once
// Sending the artifacts to the file server.

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace releaser {

struct UploadDestination {
  std::string url;          // server base URL, as configured
  std::string pw;           // password, sent only in the query
  std::string upload_path;  // prefix/name/version/segment
};

// prefix + "/" + name + "/" + version + "/" + segment, joined as plain text.
std::string make_upload_path(const std::string& prefix, const std::string& name,
                             const std::string& version, const std::string& segment);

// url + upload_path + "?j&pw=" + pw, joined as plain text.
std::string make_upload_url(const UploadDestination& destination);

// The form part for one artifact: field "f", the path's last component as
// the file name (bytes that are not UTF-8 replaced), the media type by
// extension.
common::FileUpload make_file_upload(const std::filesystem::path& artifact);

// Uploads each artifact in turn, printing the outcome of each. A refusal by
// the server is reported and passed over; failing to open an artifact or to
// get an answer ends the uploads with that error.
common::Result<void> upload_artifacts(common::HttpClient& client,
                                      const std::vector<std::filesystem::path>& artifacts,
                                      const UploadDestination& destination);

}  // namespace releaser
