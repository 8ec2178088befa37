#include "upload.hpp"

#include "common/body_text.hpp"
#include "common/reason_phrase.hpp"
#include "console.hpp"
#include "media_type.hpp"
#include "progress_bar.hpp"
#include "quoted_path.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>

namespace releaser {

std::string make_upload_path(const std::string& prefix, const std::string& name,
                             const std::string& version, const std::string& segment) {
  return prefix + "/" + name + "/" + version + "/" + segment;
}

namespace {

// Boost.URL writes upper-case hex by default, as curl does, so that the
// redaction of the password's encoded form in curl's messages finds it.
std::string percent_encoded(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

}  // namespace

std::string make_url_path(const std::string& prefix, const std::string& name, const std::string& version,
                          const std::string& segment) {
  return boost::urls::encode(prefix, boost::urls::unreserved_chars + '/') + "/" + percent_encoded(name) + "/" + percent_encoded(version) + "/" +
         percent_encoded(segment);
}

std::string make_upload_url(const UploadDestination& destination) {
  return destination.url + destination.url_path + "?j&pw=" + percent_encoded(destination.pw);
}

common::FileUpload make_file_upload(const std::filesystem::path& artifact) {
  return common::FileUpload{
      .field_name = "f",
      .path = artifact,
      .file_name = lossy_utf8(artifact.filename().native()),
      .media_type = std::string(media_type_for(artifact)),
  };
}

common::Result<void> upload_artifacts(common::HttpClient& client,
                                      const std::vector<std::filesystem::path>& artifacts,
                                      const UploadDestination& destination) {
  const std::string url = make_upload_url(destination);
  for (const auto& artifact : artifacts) {
    if (auto shown = print_out(fmt::format("Uploading {} -> {}...", quoted_path(artifact), destination.upload_path));
        !shown)
      return shown.error();

    ProgressBar bar(progress_bar_wanted());
    auto response = client.post_file(
        url, make_file_upload(artifact), destination.pw,
        [&bar](std::uint64_t sent, std::uint64_t total) { bar.update(sent, total); });
    bar.finish();
    if (!response) return response.error();

    if (response->status >= 200 && response->status <= 299) {
      auto shown = print_out("Upload success: " + common::decode_body_text(response->body, response->content_type));
      if (!shown) return shown.error();
    } else {
      print_err(fmt::format("Upload failed: {} {}", response->status, common::core_reason_phrase(response->status).value_or("<unknown status code>")));
    }
  }
  return print_out("All done!");
}

}  // namespace releaser
