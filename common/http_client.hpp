#pragma once
// A small HTTP client on libcurl, shared by both programs.
//
// Settings for every request: the trusted roots of trusted_roots_pem() only
// (curl's own CA file and path cleared), peer and host verification on, no
// time-outs, at most 10 redirects, proxies from the usual environment
// variables, and no header beyond those the caller names (curl's own
// additions such as a default Content-Type for POST bodies are removed).

#include "common/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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
};

struct FileUpload {
  std::string field_name;      // form part name
  std::filesystem::path path;  // streamed from disk, never read whole
  std::string file_name;       // as it should appear in the part header
  std::string media_type;      // the part's Content-Type
};

// Bytes sent so far and total (0 when unknown).
using ProgressCallback = std::function<void(std::uint64_t sent, std::uint64_t total)>;

class HttpClient {
 public:
  // Fails only when the underlying library cannot start (TLS layer).
  static Result<HttpClient> create();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // The error of a failed request carries curl's description as its message
  // and the underlying cause(s), outermost first; `redact` texts (a password)
  // never appear in them.
  Result<HttpResponse> get(const std::string& url, const std::vector<HttpHeader>& headers);
  Result<HttpResponse> post(const std::string& url, const std::string& body,
                            const std::vector<HttpHeader>& headers);
  // multipart/form-data POST of one file part. The body is read only for a
  // 2xx answer.
  Result<HttpResponse> post_file(const std::string& url, const FileUpload& upload,
                                 const std::string& redact, ProgressCallback progress = {});

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace common
