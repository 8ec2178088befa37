#include "upload.hpp"

#include "checksum_list.hpp"
#include "common/body_text.hpp"
#include "common/file_text.hpp"
#include "common/reason_phrase.hpp"
#include "console.hpp"
#include "interrupt.hpp"
#include "media_type.hpp"
#include "password_mask.hpp"
#include "progress_bar.hpp"
#include "quoted_path.hpp"
#include "retry_policy.hpp"
#include "sha256.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace releaser {

std::string make_upload_path(const std::string& prefix, const std::string& name,
                             const std::string& version, const std::string& segment) {
  return prefix + "/" + name + "/" + version + "/" + segment;
}

namespace {

// Boost.URL writes upper-case hex by default, as curl does.
std::string percent_encoded(std::string_view text) { return boost::urls::encode(text, boost::urls::unreserved_chars); }

std::string status_text(long status) {
  return fmt::format("{} {}", status, common::core_reason_phrase(status).value_or("<unknown status code>"));
}

// One line for a failure that is about to be retried.
std::string one_line(const common::Error& error) {
  std::string text = error.message;
  for (const auto& cause : error.causes) text += ": " + cause;
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// A file refused by the server, for the report at the end.
struct Refusal {
  std::string name;  // quoted path, or the checksum list's name
  long status = 0;
};

// The state that lasts from one upload of the run to the next.
struct Run {
  common::HttpClient& client;
  const UploadDestination& destination;
  const UploadSettings& settings;
  std::string url;
  // Until a server lets the wait run out; then off for the rest of the run.
  std::chrono::milliseconds expect_continue_wait = EXPECT_CONTINUE_WAIT;
  std::vector<Refusal> refusals{};
  std::size_t sent = 0;
};

// The final answer to one file, after any retries; a failure to get one ends
// the run.
common::Result<common::HttpResponse> send_with_retries(Run& run, common::FileUpload upload) {
  for (int attempt = 1;; ++attempt) {
    upload.expect_continue_wait = run.expect_continue_wait;
    common::Result<common::HttpResponse> response = [&] {
      ProgressBar bar(progress_bar_wanted());
      // No redaction by the client, which would mask the password's letters
      // anywhere ("p" in "peer"); mask_password below masks it where it stands.
      auto answer = run.client.post_file(
          run.url, upload, "", [&bar](std::uint64_t sent, std::uint64_t total) { bar.update(sent, total); });
      bar.finish();
      return answer;
    }();
    if (response && response->expect_continue_unanswered) run.expect_continue_wait = std::chrono::milliseconds{0};

    const bool last = attempt >= run.settings.tries;
    std::optional<std::chrono::seconds> retry_after;
    if (!response) {
      common::Error error = mask_password(response.error(), run.destination.pw);
      if (last || !is_transient_failure(error)) return error;
      print_err("Upload error: " + one_line(error));
    } else {
      if ((response->status >= 200 && response->status <= 299) || last || !is_retried_status(response->status))
        return response;
      print_err("Upload failed: " + status_text(response->status));
      retry_after = response->retry_after;
    }
    auto delay = retry_delay(attempt, retry_after);
    print_err(fmt::format("Retrying in {} s (try {} of {})", delay.count(), attempt + 1, run.settings.tries));
    std::this_thread::sleep_for(delay);
  }
}

// Sends one file and prints its outcome. Returns the SHA-256 of what the
// server accepted when `summed`, an empty text otherwise (and for a refusal,
// which is noted in `run`).
common::Result<std::string> upload_one(Run& run, common::FileUpload upload, const std::string& shown_name,
                                       bool summed) {
  Sha256 sum;
  if (summed)
    upload.on_read = [&sum](std::uint64_t offset, std::string_view bytes) { sum.add(offset, bytes); };
  ++run.sent;
  auto response = send_with_retries(run, std::move(upload));
  if (!response) return response.error();
  if (response->status < 200 || response->status > 299) {
    print_err("Upload failed: " + status_text(response->status));
    run.refusals.push_back({shown_name, response->status});
    return std::string();
  }
  if (auto shown = print_out("Upload success: " + common::decode_body_text(response->body, response->content_type));
      !shown)
    return shown.error();
  if (!summed) return std::string();
  auto hex = sum.hex();
  if (!hex) return hex.error();
  if (auto shown = print_out("SHA-256: " + *hex); !shown) return shown.error();
  return *hex;
}

// A file of its own for the checksum list, removed again once sent: the
// HTTP client streams every part from disk.
class TemporaryFile {
 public:
  static common::Result<TemporaryFile> create(const std::string& content) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vaultfair-sums-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return common::make_error("cannot write the checksum list: " + common::describe_os_error(errno));
    TemporaryFile file(pattern);
    std::size_t written = 0;
    while (written < content.size()) {
      ssize_t n = ::write(fd, content.data() + written, content.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int failure = errno;
        ::close(fd);
        return common::make_error("cannot write the checksum list: " + common::describe_os_error(failure));
      }
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return file;
  }
  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

common::Result<void> show_dry_run(const std::vector<std::filesystem::path>& artifacts,
                                  const UploadDestination& destination, const UploadSettings& settings) {
  const std::string url = shown_upload_url(destination);
  for (const auto& artifact : artifacts) {
    // stat follows links, as the upload's open would.
    struct stat st {};
    if (::stat(artifact.c_str(), &st) != 0) return common::make_error(common::describe_os_error(errno));
    auto shown = print_out(fmt::format("Would upload {} to {} as {}, {} bytes", quoted_path(artifact), url,
                                       media_type_for(artifact), st.st_size));
    if (!shown) return shown.error();
  }
  if (settings.checksums) {
    auto shown = print_out(fmt::format("Would upload {} to {} as text/plain, listing the accepted artifacts",
                                       CHECKSUM_LIST_NAME, url));
    if (!shown) return shown.error();
  }
  return print_out("Dry run: nothing was sent.");
}

}  // namespace

std::string make_url_path(const std::string& prefix, const std::string& name, const std::string& version,
                          const std::string& segment) {
  return boost::urls::encode(prefix, boost::urls::unreserved_chars + '/') + "/" + percent_encoded(name) + "/" + percent_encoded(version) + "/" +
         percent_encoded(segment);
}

std::string make_upload_url(const UploadDestination& destination) {
  return destination.url + destination.url_path + "?j&pw=" + percent_encoded(destination.pw);
}

std::string shown_upload_url(const UploadDestination& destination) {
  return destination.url + destination.url_path + "?j&pw=***";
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
                                      const UploadDestination& destination, const UploadSettings& settings) {
  if (settings.dry_run) return show_dry_run(artifacts, destination, settings);

  Run run{.client = client, .destination = destination, .settings = settings, .url = make_upload_url(destination)};
  EraseLineOnInterrupt erase_bar_on_interrupt(progress_bar_wanted());
  std::string checksums;
  for (const auto& artifact : artifacts) {
    if (auto shown = print_out(fmt::format("Uploading {} -> {}...", quoted_path(artifact), destination.upload_path));
        !shown)
      return shown.error();
    common::FileUpload upload = make_file_upload(artifact);
    std::string name = upload.file_name;
    auto hex = upload_one(run, std::move(upload), quoted_path(artifact), settings.checksums);
    if (!hex) return hex.error();
    if (!hex->empty()) checksums += checksum_line(*hex, name);
  }

  // Only what the server took is listed; with nothing taken there is no list.
  if (!checksums.empty()) {
    auto file = TemporaryFile::create(checksums);
    if (!file) return file.error();
    if (auto shown = print_out(fmt::format("Uploading {} -> {}...", CHECKSUM_LIST_NAME, destination.upload_path));
        !shown)
      return shown.error();
    common::FileUpload list{.field_name = "f",
                            .path = file->path(),
                            .file_name = std::string(CHECKSUM_LIST_NAME),
                            .media_type = "text/plain"};
    // The list's own checksum is not printed: it is not an artifact.
    auto sent = upload_one(run, std::move(list), std::string(CHECKSUM_LIST_NAME), false);
    if (!sent) return sent.error();
  }

  if (!run.refusals.empty()) {
    std::vector<std::string> causes;
    for (const auto& refusal : run.refusals) causes.push_back(refusal.name + ": " + status_text(refusal.status));
    return common::Error(fmt::format("the file server rejected {} of {} artifacts", run.refusals.size(), run.sent),
                         std::move(causes));
  }
  return print_out("All done!");
}

}  // namespace releaser
