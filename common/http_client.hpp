#pragma once
// A small HTTP client on libcurl, shared by both programs.
//
// Settings for every request: the trusted roots of trusted_roots_pem() only,
// parsed once into a RootStore that clients may share (curl's own CA file and
// path cleared), peer and host verification on, the bounds of the client's
// HttpLimits, TCP keep-alive (see tcp_keepalive.hpp), at most 10 redirects,
// http and https only and from an https URL https only, the URL's path sent
// as given (no folding of "." and ".." segments), proxies from the usual
// environment variables, and no header beyond those the caller names: curl's
// own additions (Accept, Expect, a default Content-Type for POST bodies) are
// removed. Only the headers that frame a body (Content-Length, or the
// multipart Content-Type) are added.
//
// get, post and post_file block the calling thread until the transfer ends.
// An event loop runs a GET or POST itself instead: start_get or start_post,
// then the easy handle through its curl multi handle, then finish.

#include "common/error.hpp"
#include "common/root_store.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  long status = 0;
  std::string content_type;  // empty when absent
  std::string body;          // empty when not read
  // The wait a Retry-After header asks for (seconds, or up to its date);
  // absent without one.
  std::optional<std::chrono::seconds> retry_after;
  // post_file with an expect_continue_wait only: the body went out after the
  // wait ran out, without a "100 Continue" from the server before it.
  bool expect_continue_unanswered = false;
};

// Which response bodies a request reads. A body that is not read is dropped
// at its first byte (the connection is closed); the response still counts as
// received.
enum class ReadBody { Always, OnSuccess, Never };

// Bounds on one request; zero means no bound. A peer that accepts a request
// and then never answers would otherwise hold the caller for good, and one
// that sends an endless body would take all memory.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout{0};  // TCP and TLS set-up
  std::chrono::milliseconds total_timeout{0};    // the whole request, redirects included
  // Ends a transfer that moved less than one byte per second, in either
  // direction, for this long: a slow but moving upload is never cut. It also
  // ends the wait for an answer after the body is sent. curl's speed is an
  // average over its last four seconds or so, so the end comes up to about
  // five seconds after this bound has passed since the last byte.
  std::chrono::seconds stall_timeout{0};
  // A longer response body fails the request ("response body exceeds N bytes").
  std::size_t max_body_bytes = std::numeric_limits<std::size_t>::max();
};

struct FileUpload {
  std::string field_name;      // form part name
  std::filesystem::path path;  // streamed from disk, never read whole
  std::string file_name;       // as it should appear in the part header
  std::string media_type;      // the part's Content-Type
  // Opt-in: send "Expect: 100-continue" and hold the body back this long for
  // the server's go-ahead, so that a server that refuses on the head alone
  // and closes is heard (its status) instead of breaking the send. Zero
  // (the default): no Expect header.
  std::chrono::milliseconds expect_continue_wait{0};
  // Opt-in: sees the file's bytes as they are sent, with the offset of the
  // first; a body sent again (a redirect) starts again at offset 0.
  std::function<void(std::uint64_t offset, std::string_view bytes)> on_read{};
};

// Bytes of the request body sent so far and its total (0 when unknown).
using ProgressCallback = std::function<void(std::uint64_t sent, std::uint64_t total)>;

class HttpClient {
 public:
  // Fails when the trusted roots cannot be read (or hold no certificate) or
  // curl cannot start. Without `shared_roots` the client loads its own; with
  // it, the client shares that store (and holds a reference of its own).
  static Result<HttpClient> create(HttpLimits limits = {}, const RootStore* shared_roots = nullptr);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // A failed request (no response) gives curl's description as the message
  // and its detail and the system's error as causes, outermost first.
  Result<HttpResponse> get(const std::string& url, const std::vector<HttpHeader>& headers);
  Result<HttpResponse> post(const std::string& url, const std::string& body,
                            const std::vector<HttpHeader>& headers,
                            ReadBody read_body = ReadBody::Always);

  // multipart/form-data POST of one file part, streamed from disk with its
  // length announced when the size is known. In the part header the names are
  // quoted with a backslash before a backslash or double quote, and CR and LF
  // written as %0D and %0A so that a name cannot start a header line. Sends "Accept: */*" as the only
  // header of its own. The body is read only for a 2xx answer. The `redact`
  // text (a password in the URL) never appears in an error.
  // The same GET and POST in three steps for callers that drive the
  // transfer themselves: start_*, then run easy_handle() to its end (a curl
  // multi handle), then finish with the transfer's result code. Nothing else
  // may use the client in between.
  Result<void> start_get(const std::string& url, const std::vector<HttpHeader>& headers);
  Result<void> start_post(const std::string& url, const std::string& body,
                          const std::vector<HttpHeader>& headers, ReadBody read_body = ReadBody::Always);
  void* easy_handle() const;  // the CURL* of the started request
  Result<HttpResponse> finish(int curl_code);

  Result<HttpResponse> post_file(const std::string& url, const FileUpload& upload,
                                 const std::string& redact, ProgressCallback progress = {});

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace common
