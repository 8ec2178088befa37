#pragma once
// Sending the artifacts to the file server.

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace releaser {

struct UploadDestination {
  std::string url;          // server base URL, as configured
  std::string pw;           // password, sent only in the query
  std::string upload_path;  // prefix/name/version/segment, as shown
  std::string url_path;     // the same, percent-encoded for the URL
};

// prefix + "/" + name + "/" + version + "/" + segment, joined as plain text.
std::string make_upload_path(const std::string& prefix, const std::string& name,
                             const std::string& version, const std::string& segment);

// The upload path as it goes into the URL: every byte of name, version and
// segment that is not an unreserved character (letters, digits, "-", ".",
// "_", "~") percent-encoded, and of prefix the same except "/", which stays
// its separator. A part made only of unreserved characters is unchanged;
// anything else ("#", "?", "%", blanks, control characters, non-ASCII, a
// "/" inside a name) would otherwise change what the server reads.
std::string make_url_path(const std::string& prefix, const std::string& name, const std::string& version,
                          const std::string& segment);

// url + url_path + "?j&pw=" + pw with pw percent-encoded like a name, so the
// server reads the password as configured ("p#x" would otherwise end the
// query, "p&x=1" add a parameter).
std::string make_upload_url(const UploadDestination& destination);

// The same URL as it may be shown: the password replaced by "***".
std::string shown_upload_url(const UploadDestination& destination);

// The form part for one artifact: field "f", the path's last component as
// the file name (bytes that are not UTF-8 replaced), the media type by
// extension.
common::FileUpload make_file_upload(const std::filesystem::path& artifact);

// How long a server may keep the body waiting before its "100 Continue".
// A server that ignores Expect costs this once per run: after the first
// wait that runs out, the rest of the run is sent without it.
inline constexpr std::chrono::milliseconds EXPECT_CONTINUE_WAIT{1000};

// What the run asks of the uploads beyond sending each artifact once.
struct UploadSettings {
  bool dry_run = false;    // show where each artifact would go, send nothing
  bool checksums = false;  // print each SHA-256 and send SHA256SUMS last
  int tries = 1;           // per upload; see retry_policy.hpp
};

// Uploads each artifact in turn, printing the outcome of each. A refusal by
// the server is reported and the next artifact tried; when any was refused,
// the run then fails with one cause per refusal instead of "All done!".
// Failing to open an artifact or to get an answer ends the uploads with that
// error, the password masked.
common::Result<void> upload_artifacts(common::HttpClient& client,
                                      const std::vector<std::filesystem::path>& artifacts,
                                      const UploadDestination& destination, const UploadSettings& settings);

}  // namespace releaser
