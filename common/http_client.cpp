#include "common/http_client.hpp"
namespace common {
struct HttpClient::Impl {};
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;
Result<HttpClient> HttpClient::create() { return HttpClient(std::make_unique<Impl>()); }
Result<HttpResponse> HttpClient::get(const std::string&, const std::vector<HttpHeader>&) { return make_error("not built"); }
Result<HttpResponse> HttpClient::post(const std::string&, const std::string&, const std::vector<HttpHeader>&) { return make_error("not built"); }
Result<HttpResponse> HttpClient::post_file(const std::string&, const FileUpload&, const std::string&, ProgressCallback) { return make_error("not built"); }
}
