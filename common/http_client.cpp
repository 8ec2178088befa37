#include "common/http_client.hpp"

#include "common/file_text.hpp"
#include "common/tcp_keepalive.hpp"
#include "common/root_store.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace common {
namespace {

bool is_2xx(long status) { return status >= 200 && status <= 299; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool names_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const HttpHeader& h) { return same_name(h.name, name); });
}

bool fits_one_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void replace_all(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  list.release();
  list.reset(grown);
  return true;
}

// Caller's headers, then empty-valued ones that stop curl from adding its
// defaults. An empty value after the colon tells curl to drop that header.
Result<Slist> header_list(const std::vector<HttpHeader>& headers,
                          const std::vector<std::string_view>& suppressed) {
  Slist list;
  for (const auto& h : headers) {
    if (h.name.empty() || !fits_one_line(h.name) || !fits_one_line(h.value) ||
        h.name.find(':') != std::string::npos)
      return make_error("invalid HTTP header " + h.name);
    // curl reads "Name:" with an empty value as removal; "Name;" sends it empty.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!append(list, line)) return make_error("out of memory");
  }
  for (auto name : suppressed) {
    if (names_header(headers, name)) continue;
    if (!append(list, std::string(name) + ":")) return make_error("out of memory");
  }
  return list;
}

struct Transfer {
  CURL* handle = nullptr;
  ReadBody read_body = ReadBody::Always;
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
  std::string body;
  bool dropped = false;    // body deliberately left unread
  bool too_large = false;  // body passed max_body_bytes
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  bool keep = t.read_body == ReadBody::Always;
  if (t.read_body == ReadBody::OnSuccess) {
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    keep = is_2xx(status);
  }
  if (!keep) {
    t.dropped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Checked here rather than through CURLOPT_MAXFILESIZE, which curl 7.88
  // applies only to a body whose length is announced: a chunked or
  // close-delimited body would otherwise grow without end.
  if (n > t.max_body_bytes - t.body.size()) {
    t.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, n);
  return n;
}

// The artifact's bytes, read while curl sends them. Never more than the size
// announced, so the Content-Length stays true if the file grows meanwhile.
struct FileSource {
  int fd = -1;
  std::uint64_t size = 0;
  std::uint64_t sent = 0;
  int read_errno = 0;
  const std::function<void(std::uint64_t, std::string_view)>* on_read = nullptr;
  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
};

size_t read_file_part(char* buffer, size_t size, size_t count, void* user) {
  auto& src = *static_cast<FileSource*>(user);
  std::uint64_t want = size * count;
  want = std::min<std::uint64_t>(want, src.size - src.sent);
  if (want == 0) return 0;
  for (;;) {
    ssize_t got = ::read(src.fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      src.read_errno = errno;
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      // The file shrank below its announced length: the body cannot be completed.
      src.read_errno = EIO;
      return CURL_READFUNC_ABORT;
    }
    if (src.on_read != nullptr && *src.on_read)
      (*src.on_read)(src.sent, std::string_view(buffer, static_cast<size_t>(got)));
    src.sent += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
}

int seek_file_part(void* user, curl_off_t offset, int origin) {
  auto& src = *static_cast<FileSource*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (::lseek(src.fd, offset, SEEK_SET) < 0) return CURL_SEEKFUNC_FAIL;
  src.sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

struct ProgressState {
  ProgressCallback* callback = nullptr;
  curl_off_t last_sent = -1;
  curl_off_t last_total = -1;
};

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t total, curl_off_t sent) {
  auto& p = *static_cast<ProgressState*>(user);
  if (sent != p.last_sent || total != p.last_total) {
    p.last_sent = sent;
    p.last_total = total;
    (*p.callback)(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(total));
  }
  return 0;
}

// Whether the server said "100 Continue" before any of the body went out;
// one that comes after the wait has run out does not count.
struct ContinueWatch {
  CURL* handle = nullptr;
  bool in_time = false;
};

// curl passes every status line, interim ones included, to the header
// callback.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& watch = *static_cast<ContinueWatch*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    curl_off_t uploaded = 0;
    curl_easy_getinfo(watch.handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    if (space != std::string_view::npos && line.substr(space + 1).starts_with("100") && uploaded == 0)
      watch.in_time = true;
  }
  return n;
}

// curl's backslash escaping of form names (CURLMIMEOPT_FORMESCAPE) covers the
// backslash and the double quote but passes CR and LF through, which would let
// a name end its header line: those two become %0D and %0A first.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// curl 7.88 sets keep-alive, its idle time and its interval, but has no
// option for the number of probes; this applies the whole set, the same
// values, to every connection socket before it connects.
int on_socket_open(void*, curl_socket_t socket_fd, curlsocktype purpose) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
  return enable_tcp_keepalive(socket_fd) ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

// curl builds a fresh certificate store for every connection from whatever
// CA file or text it is given. With none given, it leaves the store empty and
// this hands the TLS context the process's already parsed one instead (a
// reference, not a copy).
CURLcode use_shared_roots(CURL*, void* ssl_ctx, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

}  // namespace

struct HttpClient::Impl {
  explicit Impl(RootStore root_store) : roots(std::move(root_store)) {}

  CURL* handle = nullptr;
  HttpLimits limits;
  RootStore roots;
  char error_detail[CURL_ERROR_SIZE] = {};
  // State of the request in progress, kept here so that a transfer driven
  // from outside (start_*, then finish) finds it.
  Transfer transfer;
  Slist headers;

  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  // Settings every request starts from; a reset keeps the connection cache.
  Result<void> prepare(ReadBody read_body) {
    curl_easy_reset(handle);
    error_detail[0] = '\0';
    transfer = Transfer{};
    transfer.handle = handle;
    transfer.read_body = read_body;
    transfer.max_body_bytes = limits.max_body_bytes;
    headers.reset();
    curl_blob proxy_roots{const_cast<char*>(roots.pem().data()), roots.pem().size(), CURL_BLOB_NOCOPY};
    // The connect bound never exceeds the whole request's.
    auto connect_timeout = limits.connect_timeout;
    if (limits.total_timeout.count() > 0 &&
        (connect_timeout.count() == 0 || connect_timeout > limits.total_timeout))
      connect_timeout = limits.total_timeout;
    bool ok = curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_detail) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &use_shared_roots) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, roots.store()) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROXY_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROXY_CAINFO_BLOB, &proxy_roots) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, long(TCP_KEEPALIVE_IDLE_SECONDS)) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, long(TCP_KEEPALIVE_INTERVAL_SECONDS)) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &on_socket_open) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(connect_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(limits.total_timeout.count())) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
              curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer) == CURLE_OK;
    if (ok && limits.stall_timeout.count() > 0)
      ok = curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
           curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(limits.stall_timeout.count())) == CURLE_OK;
    if (!ok) return make_error("cannot configure the HTTP client");
    return {};
  }

  // The URL, and where redirects may lead: from an https URL only to https,
  // so that a redirect never sends the request (a position, a push, a
  // password in the query) on in clear text. The path goes out exactly as
  // given: curl would otherwise fold "." and ".." segments, which are
  // ordinary names to the servers we talk to.
  Result<void> set_url(const std::string& url) {
    const bool secure = same_name(std::string_view(url).substr(0, 8), "https://");
    if (curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") != CURLE_OK)
      return make_error("cannot configure the HTTP client");
    return {};
  }

  Result<void> set_headers(const std::vector<HttpHeader>& named, const std::vector<std::string_view>& suppressed) {
    auto list = header_list(named, suppressed);
    if (!list) return list.error();
    headers = std::move(*list);
    if (curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) != CURLE_OK)
      return make_error("cannot configure the HTTP client");
    return {};
  }

  Error failure(CURLcode code, const std::string& redact) const {
    std::string message = curl_easy_strerror(code);
    std::vector<std::string> causes;
    std::string detail = error_detail;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
    // curl's detail often ends by repeating the general description.
    std::string repeated = ": " + message;
    if (detail.size() > repeated.size() && detail.ends_with(repeated)) detail.resize(detail.size() - repeated.size());
    if (!detail.empty() && detail != message) causes.push_back(std::move(detail));
    // curl keeps the system's error number of a failed connect only, and
    // never clears it: after a later send or receive it is a stale value
    // (a "Broken pipe" beside the "Connection reset by peer" that happened),
    // and curl's detail already names the system's error.
    if (code == CURLE_COULDNT_CONNECT) {
      long os_errno = 0;
      curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
      if (os_errno != 0) causes.push_back(describe_os_error(static_cast<int>(os_errno)));
    }
    if (!redact.empty()) {
      char* escaped = curl_easy_escape(handle, redact.data(), static_cast<int>(redact.size()));
      std::string escaped_text = escaped ? escaped : "";
      curl_free(escaped);
      for (const auto& secret : {redact, escaped_text}) {
        replace_all(message, secret, "***");
        for (auto& text : causes) replace_all(text, secret, "***");
      }
    }
    return Error(std::move(message), std::move(causes));
  }

  Result<HttpResponse> finish(CURLcode code, const std::string& redact) {
    if (transfer.too_large)
      return make_error("response body exceeds " + std::to_string(limits.max_body_bytes) + " bytes");
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.dropped))
      return failure(code, redact);
    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr)
      response.content_type = type;
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
      response.retry_after = std::chrono::seconds(retry_after);
    response.body = std::move(transfer.body);
    return response;
  }

  Result<HttpResponse> perform(const std::string& redact) { return finish(curl_easy_perform(handle), redact); }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpLimits limits, const RootStore* shared_roots) {
  static std::once_flag global_init;
  static CURLcode global_code = CURLE_OK;
  std::call_once(global_init, [] { global_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_code != CURLE_OK)
    return Error("cannot start the HTTP client", {curl_easy_strerror(global_code)});
  std::optional<RootStore> loaded;
  if (shared_roots == nullptr) {
    auto roots = RootStore::load();
    if (!roots) return roots.error();
    loaded = std::move(*roots);
  }
  auto impl = std::make_unique<Impl>(shared_roots != nullptr ? *shared_roots : *loaded);
  impl->limits = limits;
  impl->handle = curl_easy_init();
  if (impl->handle == nullptr) return make_error("cannot start the HTTP client");
  return HttpClient(std::move(impl));
}

Result<void> HttpClient::start_get(const std::string& url, const std::vector<HttpHeader>& headers) {
  if (auto ready = impl_->prepare(ReadBody::Always); !ready) return ready.error();
  if (auto set = impl_->set_headers(headers, {"Accept"}); !set) return set.error();
  return impl_->set_url(url);
}

Result<void> HttpClient::start_post(const std::string& url, const std::string& body,
                                    const std::vector<HttpHeader>& headers, ReadBody read_body) {
  if (auto ready = impl_->prepare(read_body); !ready) return ready.error();
  if (auto set = impl_->set_headers(headers, {"Accept", "Content-Type", "Expect"}); !set) return set.error();
  // The body is copied: the transfer may outlive the caller's string when
  // it is run from an event loop.
  if (auto set = impl_->set_url(url); !set) return set.error();
  if (curl_easy_setopt(impl_->handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) !=
          CURLE_OK ||
      curl_easy_setopt(impl_->handle, CURLOPT_COPYPOSTFIELDS, body.data()) != CURLE_OK)
    return make_error("cannot configure the HTTP client");
  return {};
}

void* HttpClient::easy_handle() const { return impl_->handle; }

Result<HttpResponse> HttpClient::finish(int curl_code) {
  return impl_->finish(static_cast<CURLcode>(curl_code), {});
}

Result<HttpResponse> HttpClient::get(const std::string& url, const std::vector<HttpHeader>& headers) {
  if (auto started = start_get(url, headers); !started) return started.error();
  return impl_->perform({});
}

Result<HttpResponse> HttpClient::post(const std::string& url, const std::string& body,
                                      const std::vector<HttpHeader>& headers, ReadBody read_body) {
  if (auto started = start_post(url, body, headers, read_body); !started) return started.error();
  return impl_->perform({});
}

Result<HttpResponse> HttpClient::post_file(const std::string& url, const FileUpload& upload,
                                           const std::string& redact, ProgressCallback progress) {
  FileSource source;
  // Without blocking: a FIFO put in the file's place would otherwise hold
  // the open until a writer appears, which may be never. Whatever was opened
  // must still be a regular file, whose size is known and announced.
  source.fd = ::open(upload.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (source.fd < 0) return make_error(describe_os_error(errno));
  struct stat st {};
  if (::fstat(source.fd, &st) != 0) return make_error(describe_os_error(errno));
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
  source.size = static_cast<std::uint64_t>(st.st_size);
  source.on_read = &upload.on_read;

  if (auto ready = impl_->prepare(ReadBody::OnSuccess); !ready) return ready.error();
  CURL* handle = impl_->handle;

  std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(handle));
  curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
  if (part == nullptr) return make_error("out of memory");
  if (curl_mime_data_cb(part, static_cast<curl_off_t>(source.size), &read_file_part, &seek_file_part, nullptr, &source) != CURLE_OK)
    return make_error("cannot build the upload form");
  if (!fits_one_line(upload.media_type) ||
      curl_mime_name(part, without_line_breaks(upload.field_name).c_str()) != CURLE_OK ||
      curl_mime_filename(part, without_line_breaks(upload.file_name).c_str()) != CURLE_OK ||
      curl_mime_type(part, upload.media_type.c_str()) != CURLE_OK ||
      curl_easy_setopt(handle, CURLOPT_MIME_OPTIONS, long(CURLMIMEOPT_FORMESCAPE)) != CURLE_OK)
    return make_error("cannot build the upload form");

  // curl honours an Expect header it is given: it sends the head, waits for
  // "100 Continue" (or a final answer, or the end of the wait), and only then
  // the body. Without the opt-in its own Expect is removed.
  const bool expect_continue = upload.expect_continue_wait.count() > 0;
  ContinueWatch continue_watch{handle};
  if (expect_continue) {
    if (auto set = impl_->set_headers({{"Accept", "*/*"}, {"Expect", "100-continue"}}, {}); !set) return set.error();
    if (curl_easy_setopt(handle, CURLOPT_EXPECT_100_TIMEOUT_MS, long(upload.expect_continue_wait.count())) !=
            CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header_line) != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &continue_watch) != CURLE_OK)
      return make_error("cannot configure the HTTP client");
  } else if (auto set = impl_->set_headers({{"Accept", "*/*"}}, {"Expect"}); !set) {
    return set.error();
  }
  if (auto set = impl_->set_url(url); !set) return set.error();
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get());

  ProgressState progress_state{&progress};
  if (progress) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &progress_state);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  auto response = impl_->perform(redact);
  // curl keeps a pointer to the form until the next request; drop it now.
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
  if (!response && source.read_errno != 0) return make_error(describe_os_error(source.read_errno));
  if (response && expect_continue && !continue_watch.in_time) {
    curl_off_t uploaded = 0;
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    response->expect_continue_unanswered = uploaded > 0;
  }
  return response;
}

}  // namespace common
