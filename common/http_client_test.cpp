/*
 * Runs HttpClient against scripted peers on the loopback address and checks both ends of an
 * exchange: the result handed to the caller and the requests the peer recorded. A test usually
 * writes a JSON list of answers, served one per request, builds a peer from it, calls start_client
 * and then sends through client(). The order matters: the peer must exist before its URL or CA
 * file can be used, and environment variables that steer trust must be set before start_client,
 * because the roots are read at creation. Failures are told apart by curl's message and by the
 * causes listed beside it. Temporary files made through the fixture last until the test ends.
 */
#include "common/http_client.hpp"

#include "tests/support/http_test_peer.hpp"
#include "tests/support/scoped_env.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <optional>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>

namespace common {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using common::testing::HttpTestPeer;
using common::testing::ScopedEnv;

// Requests go straight to 127.0.0.1 whatever proxy the environment names.
class HttpClientTest : public ::testing::Test {
 protected:
  // Both spellings are set because curl looks at either one. As fixture members they are in place
  // before a test body runs, and so before a client exists.
  ScopedEnv no_proxy_{"NO_PROXY", "127.0.0.1,localhost"};
  ScopedEnv no_proxy_lower_{"no_proxy", "127.0.0.1,localhost"};

  // Makes the client that client() then gives, afresh with the given limits
  // (it reads SSL_CERT_FILE at this point). A client that cannot start is a
  // fatal failure, so every call is wrapped in ASSERT_NO_FATAL_FAILURE.
  void start_client(HttpLimits limits = {}) {
    auto created = HttpClient::create(limits);
    // ASSERT_TRUE returns from this function only, not from the test. After a failed creation the
    // emplace below is skipped and client_ keeps what it held, which on a first call is nothing.
    ASSERT_TRUE(created) << created.error().message;
    // A second call in the same test destroys the earlier client first, so a reference taken from
    // client() before it must not be used afterwards.
    client_.emplace(std::move(*created));
  }

  // Needs a start_client that succeeded: dereferencing an empty optional is undefined behaviour.
  HttpClient& client() { return *client_; }

  // Writes the bytes under a name made of the process id and the given name, e.g.
  // "http-client-test-4711-small" for process 4711, so that test processes running side by side do
  // not share files. The same name used again in one test overwrites the earlier file.
  std::filesystem::path temp_file(const std::string& name, const std::string& bytes) {
    auto path = std::filesystem::temp_directory_path() /
                ("http-client-test-" + std::to_string(::getpid()) + "-" + name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    files_.push_back(path);
    return path;
  }

  void TearDown() override {
    // A path may be listed twice, as when a loop reuses a name. That does no harm: remove returns
    // false for a file that is already gone and does not throw.
    for (const auto& f : files_) std::filesystem::remove(f);
  }

 private:
  // Empty until start_client, so that a test can set its environment and limits before the client
  // is made.
  std::optional<HttpClient> client_;
  std::vector<std::filesystem::path> files_;
};

TEST_F(HttpClientTest, GetSendsOnlyTheNamedHeadersAndReadsAnyStatus) {
  HttpTestPeer peer(R"([{"status": 500, "headers": [["Content-Type", "text/plain; charset=latin1"]],
                         "body": "oops"}])");
  ASSERT_NO_FATAL_FAILURE(start_client());
  // The peer's URL ends in a slash, so "reverse" becomes the path "/reverse".
  auto response = client().get(peer.url() + "reverse?a=1&b=-0.5", {{"User-Agent", "agent/1.0"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->content_type, "text/plain; charset=latin1");
  EXPECT_EQ(response->body, "oops");
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "GET /reverse?a=1&b=-0.5 HTTP/1.1");
  // The exact list is the point: an Accept header added by curl would be a third element and fail
  // the match. Host comes first, which puts the caller's header at index 1.
  EXPECT_THAT(requests[0].header_names(), ElementsAre("Host", "User-Agent"));
  EXPECT_EQ(requests[0].headers[1].second, "agent/1.0");
}

TEST_F(HttpClientTest, PostSendsTheBodyWithoutContentTypeOrAccept) {
  HttpTestPeer peer(R"([{"status": 200, "body": "ignored"}])");
  std::string body = R"({"a":"\u00e9 \n"})";
  body += std::string(2 * 1024 * 1024, 'x');  // large enough for curl to want Expect
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().post(peer.url(), body, {}, ReadBody::Never);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  // The peer did send "ignored"; ReadBody::Never dropped it, and that is not an error.
  EXPECT_EQ(response->body, "");
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].request_line, "POST / HTTP/1.1");
  EXPECT_THAT(requests[0].header_names(), ElementsAre("Host", "Content-Length"));
  EXPECT_EQ(requests[0].body, body);
}

TEST_F(HttpClientTest, PostCarriesTheCallersHeadersInOrder) {
  HttpTestPeer peer(R"([{"status": 201}])");
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response =
      client().post(peer.url(), "{}", {{"Authorization", "Bearer tk"}, {"Content-Type", "application/json"}});
  ASSERT_TRUE(response);
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Comparing the whole vector pins names, values and order at once: the caller's two headers stay
  // in the order given, and the Content-Length for the two bytes of "{}" follows them.
  EXPECT_EQ(requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Host", "127.0.0.1:" + std::to_string(peer.port())},
                                                              {"Authorization", "Bearer tk"},
                                                              {"Content-Type", "application/json"},
                                                              {"Content-Length", "2"}}));
}

TEST_F(HttpClientTest, HeaderValuesCannotStartAnotherLine) {
  HttpTestPeer peer(R"([{"status": 200}])");
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().get(peer.url(), {{"User-Agent", "a\r\nX-Injected: 1"}});
  EXPECT_FALSE(response);
  // No recorded request means that the client refused the value before anything went out, not that
  // the peer rejected it.
  EXPECT_TRUE(peer.requests().empty());
}

TEST_F(HttpClientTest, AnswerWithoutBodyReadCountsAsResponseEvenIfTheBodyBreaks) {
  // The peer breaks off inside the ten-byte body. With ReadBody::Never the client stops at the
  // first body byte, so the status already received stands and the break is not reported.
  HttpTestPeer peer(R"([{"status": 400, "body": "0123456789", "action": "reset_mid_body"}])");
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().post(peer.url(), "x", {}, ReadBody::Never);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 400);
}

TEST_F(HttpClientTest, RetryAfterIsReadInSecondsOrAsADate) {
  struct Case {
    const char* header;  // none when null
    std::optional<std::chrono::seconds> wait;
  };
  const Case cases[] = {
      {"7", std::chrono::seconds(7)},
      {nullptr, std::nullopt},
      {"0", std::nullopt},                              // no wait asked for
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},  // a date already past
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "no header");
    std::string script = R"([{"status": 429)";
    // For "7" the finished script is [{"status": 429, "headers": [["Retry-After", "7"]]}]; for the
    // null case it is [{"status": 429}].
    if (c.header) script += std::string(R"(, "headers": [["Retry-After", ")") + c.header + "\"]]";
    script += "}]";
    HttpTestPeer peer(script);
    ASSERT_NO_FATAL_FAILURE(start_client());
    auto response = client().post(peer.url(), "{}", {}, ReadBody::Never);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 429);
    // This compares optionals, and an empty one differs from one holding zero seconds. A header of
    // "0" or a past date must therefore come back as absent, not as a wait of zero.
    EXPECT_EQ(response->retry_after, c.wait);
  }
}

TEST_F(HttpClientTest, BrokenAnswersAreFailures) {
  for (const char* action : {"reset_mid_body", "hangup_mid_headers", "close"}) {
    SCOPED_TRACE(action);
    HttpTestPeer peer(std::string(R"([{"status": 200, "body": "0123456789", "action": ")") + action + "\"}]");
    ASSERT_NO_FATAL_FAILURE(start_client());
    // get reads the body whatever the status, so a body cut short fails the request here, unlike
    // in the ReadBody::Never test above, where the same "reset_mid_body" still gives a response.
    EXPECT_FALSE(client().get(peer.url(), {}));
  }
}

// The request was read, then the connection reset: the failure names the
// reset once, without a stale system error from an earlier step beside it.
TEST_F(HttpClientTest, AResetAfterTheRequestIsNamedOnce) {
  HttpTestPeer peer(R"([{"action": "reset"}])");
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().post(peer.url(), std::string(256 * 1024, 'x'), {}, ReadBody::Never);
  ASSERT_FALSE(response);
  // Message and causes are joined into one text so that the checks hold wherever the reset is
  // named. "os error" is the mark of an appended system error, as in "Connection refused (os error
  // 111)".
  std::string shown = response.error().message;
  for (const auto& cause : response.error().causes) shown += ": " + cause;
  EXPECT_THAT(shown, ::testing::HasSubstr("Connection reset by peer"));
  EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("os error")));
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  // Builds a chain of answers: script(2) gives a 302 to /hop1, a 302 to /hop2 and then the 200
  // with "arrived". The peer thus expects one request more than there are redirects.
  auto script = [](int redirects) {
    std::string s = "[";
    for (int i = 0; i < redirects; ++i)
      s += R"({"status": 302, "headers": [["Location", "/hop)" + std::to_string(i + 1) + R"("]], "body": "moved"},)";
    return s + R"({"status": 200, "body": "arrived"}])";
  };
  {
    HttpTestPeer peer(script(10));
    ASSERT_NO_FATAL_FAILURE(start_client());
    auto response = client().get(peer.url(), {});
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->body, "arrived");
    // The first request goes to "/", and the tenth redirect leads to /hop10, which gets the final
    // 200.
    EXPECT_EQ(peer.requests().back().request_line, "GET /hop10 HTTP/1.1");
  }
  {
    HttpTestPeer peer(script(11));
    ASSERT_NO_FATAL_FAILURE(start_client());
    auto response = client().get(peer.url(), {});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "Number of redirects hit maximum amount");
    // The first request and ten followed redirects make eleven. The eleventh 302 is received but
    // not followed, so the 200 at the end of the script is never asked for.
    EXPECT_EQ(peer.requests().size(), 11u);
  }
}

// A redirect never downgrades: from https only to https; from http to either.
TEST_F(HttpClientTest, RedirectsFromHttpsNeverLeadToPlainHttp) {
  // The plain peer is made first because its URL goes into the secure peer's Location header.
  HttpTestPeer plain(R"([{"status": 200, "body": "in clear"}])");
  HttpTestPeer secure(R"([{"status": 302, "headers": [["Location", ")" + plain.url() + R"(x"]]}])", true);
  ScopedEnv roots("SSL_CERT_FILE", secure.ca_pem().c_str());
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto refused = client().get(secure.url(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unsupported protocol");
  // The hop is refused by its scheme, before any request reaches the plain peer.
  EXPECT_EQ(plain.requests().size(), 0u);

  HttpTestPeer secure_end(R"([{"status": 200, "body": "arrived"}])", true);
  ScopedEnv end_roots("SSL_CERT_FILE", secure_end.ca_pem().c_str());
  // A new client is needed: the first one read its roots while SSL_CERT_FILE named the other
  // peer's CA. The peer that redirects speaks plain HTTP, so only the CA of secure_end matters
  // here.
  ASSERT_NO_FATAL_FAILURE(start_client());
  HttpTestPeer to_secure(R"([{"status": 302, "headers": [["Location", ")" + secure_end.url() + R"("]]}])");
  auto upgraded = client().get(to_secure.url(), {});
  ASSERT_TRUE(upgraded) << upgraded.error().message;
  EXPECT_EQ(upgraded->body, "arrived");
}

// Dot segments are names to the server: the path goes out as written.
TEST_F(HttpClientTest, DotSegmentsReachTheServerUnchanged) {
  HttpTestPeer peer(R"([{"status": 200}])");
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().get(peer.url() + "x/../y/./z/..", {});
  ASSERT_TRUE(response) << response.error().message;
  // With curl's usual folding of dot segments this path would go out as "/y/".
  EXPECT_EQ(peer.requests()[0].request_line, "GET /x/../y/./z/.. HTTP/1.1");
}

TEST_F(HttpClientTest, RefusedConnectionNamesTheCause) {
  int port = common::testing::refused_port();
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().get("http://127.0.0.1:" + std::to_string(port) + "/", {});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Couldn't connect to server");
  // Contains is used because curl's own detail text may stand among the causes too. 111 is
  // ECONNREFUSED on Linux.
  EXPECT_THAT(response.error().causes, ::testing::Contains("Connection refused (os error 111)"));
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreAccepted) {
  ASSERT_NO_FATAL_FAILURE(start_client());
  // curl itself can read file URLs, so without the limit on protocols this call could return the
  // contents of a local file.
  auto response = client().get("file:///etc/hostname", {});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "Unsupported protocol");
}

TEST_F(HttpClientTest, TrustsTheRootsGivenInSslCertFile) {
  HttpTestPeer peer(R"([{"status": 200, "body": "secure"}])", /*tls=*/true);
  ScopedEnv roots("SSL_CERT_FILE", peer.ca_pem().c_str());
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().get(peer.url(), {});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "secure");
}

TEST_F(HttpClientTest, IgnoresCertificatesOfTheSystemStoreAndSslCertDir) {
  HttpTestPeer peer(R"([{"status": 200, "body": "secure"}])", /*tls=*/true);
  // A hashed directory holding the test CA, as OpenSSL's default lookup wants it.
  auto dir = std::filesystem::path(peer.ca_pem()).parent_path() / "hashed";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(peer.ca_pem(), dir / "ca.pem");
  // OpenSSL finds certificates in a directory by names derived from the subject's hash, and rehash
  // creates those links. Without them the CA could not be found there in any case, and the refusal
  // below would prove nothing.
  ASSERT_EQ(std::system(("openssl rehash " + dir.string() + " 2>/dev/null").c_str()), 0);
  ScopedEnv roots("SSL_CERT_FILE", nullptr);  // the built-in set
  ScopedEnv cert_dir("SSL_CERT_DIR", dir.c_str());
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().get(peer.url(), {});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, HasSubstr("certificate"));
}

TEST_F(HttpClientTest, PostFileSendsOneStreamedPartWithEscapedName) {
  HttpTestPeer peer(R"([{"status": 200, "headers": [["Content-Type", "application/json"]],
                         "body": "{\"ok\":true}"}])");
  const char raw[] = "\0\x01\xff\r\n--not-a-boundary\r\nend";
  // The length is given because the content starts with a NUL byte: built from the pointer alone
  // the string would be empty. The -1 leaves out the literal's own terminator.
  std::string content(raw, sizeof raw - 1);
  auto path = temp_file("artifact", content);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().post_file(
      peer.url() + "p/n/1.0/debug?j&pw=secret",
      {"f", path, "a\\b\"c\rd\ne.wasm", "application/wasm"}, "secret",
      [&](std::uint64_t sent, std::uint64_t total) { progress.emplace_back(sent, total); });
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.request_line, "POST /p/n/1.0/debug?j&pw=secret HTTP/1.1");
  EXPECT_THAT(request.header_names(), ElementsAre("Host", "Accept", "Content-Length", "Content-Type"));
  EXPECT_EQ(request.headers[1].second, "*/*");
  EXPECT_EQ(request.headers[2].second, std::to_string(request.body.size()));
  const std::string& type = request.headers[3].second;
  ASSERT_THAT(type, ::testing::StartsWith("multipart/form-data; boundary="));
  // The boundary differs from request to request, so it is taken from the header and the expected
  // body is built around it.
  std::string boundary = type.substr(type.find('=') + 1);
  // On the wire the file name reads a\\b\"c%0Dd%0Ae.wasm: backslash and quote each get a
  // backslash, CR and LF become percent codes. The peer's parser below undoes the backslashes but
  // leaves %0D and %0A as they are.
  EXPECT_EQ(request.body, "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"f\"; "
                              "filename=\"a\\\\b\\\"c%0Dd%0Ae.wasm\"\r\n"
                              "Content-Type: application/wasm\r\n\r\n" +
                              content + "\r\n--" + boundary + "--\r\n");
  ASSERT_EQ(request.parts.size(), 1u);
  EXPECT_EQ(request.parts[0].name, "f");
  EXPECT_EQ(request.parts[0].filename, "a\\b\"c%0Dd%0Ae.wasm");
  EXPECT_EQ(request.parts[0].content_type, "application/wasm");
  EXPECT_EQ(request.parts[0].content, content);

  ASSERT_FALSE(progress.empty());
  std::uint64_t body_size = request.body.size();
  // Progress counts the whole form, with boundaries and part header, so its final value is the
  // size of the request body and not that of the file.
  EXPECT_EQ(progress.back().first, body_size);
  EXPECT_EQ(progress.back().second, body_size);
}

TEST_F(HttpClientTest, PostFileLeavesTheBodyOfARejectionUnread) {
  HttpTestPeer peer(R"([{"status": 403, "body": "go away"}, {"status": 200, "body": "fine"}])");
  auto path = temp_file("small", "abc");
  ASSERT_NO_FATAL_FAILURE(start_client());
  HttpClient& http = client();
  auto rejected = http.post_file(peer.url(), {"f", path, "small", "application/octet-stream"}, "");
  // A 403 is a response and not a failure: the caller has to look at the status.
  ASSERT_TRUE(rejected) << rejected.error().message;
  EXPECT_EQ(rejected->status, 403);
  EXPECT_EQ(rejected->body, "");
  // The same client goes on with the next upload.
  auto accepted = http.post_file(peer.url(), {"f", path, "small", "application/octet-stream"}, "");
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(accepted->body, "fine");
  EXPECT_EQ(peer.requests().size(), 2u);
}

TEST_F(HttpClientTest, PostFileReportsAMissingFileWithTheSystemError) {
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().post_file("http://127.0.0.1:1/", {"f", "/nonexistent/file", "file", "x/y"}, "");
  ASSERT_FALSE(response);
  // The error is the one from opening the file, not "Couldn't connect to server", so the file is
  // opened before any connection is tried.
  EXPECT_EQ(response.error().message, "No such file or directory (os error 2)");
}

TEST_F(HttpClientTest, PostFileErrorsNeverShowThePassword) {
  // The password happens to equal the host, which curl's detail text quotes.
  int port = common::testing::refused_port();
  auto path = temp_file("redacted", "abc");
  ASSERT_NO_FATAL_FAILURE(start_client());
  auto response = client().post_file("http://127.0.0.1:" + std::to_string(port) + "/?j&pw=127.0.0.1",
                                     {"f", path, "redacted", "x/y"}, "127.0.0.1");
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, Not(HasSubstr("127.0.0.1")));
  ASSERT_FALSE(response.error().causes.empty());
  for (const auto& cause : response.error().causes) EXPECT_THAT(cause, Not(HasSubstr("127.0.0.1")));
  // The mask shows that curl's detail was kept with the password replaced. The checks above would
  // also pass if the detail had simply been left out.
  EXPECT_THAT(response.error().causes[0], HasSubstr("***"));
}

// A listener whose accept queue is full: the kernel drops further SYNs, so
// a connection attempt neither succeeds nor fails.
class FullBacklog {
 public:
  FullBacklog() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The order of the chain matters: bind with port 0 lets the kernel pick a port, listen opens
    // the queue, getsockname writes the chosen port back into addr, and connect uses it. On Linux
    // a backlog of 0 still admits one connection, and the filler takes that place because nothing
    // ever accepts it.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot fill a listener's queue");
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }
  // A copy would close the same two descriptors a second time.
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  ~FullBacklog() {
    ::close(filler_);
    ::close(listener_);
  }
  const std::string& url() const { return url_; }

 private:
  int listener_ = -1;
  // Kept open as long as the object lives: it is the connection that occupies the queue.
  int filler_ = -1;
  std::string url_;
};

TEST_F(HttpClientTest, ConnectionThatNeverCompletesEndsAtTheConnectBound) {
  FullBacklog server;
  auto path = temp_file("unsent", "abc");
  ASSERT_NO_FATAL_FAILURE(start_client({.connect_timeout = std::chrono::milliseconds(500)}));
  auto response = client().post_file(server.url(), {"f", path, "unsent", "application/octet-stream"}, "");
  ASSERT_FALSE(response);
  // curl's detail varies with the path its connect took; the code does not.
  EXPECT_EQ(response.error().message, "Timeout was reached");
}

// The artifact may be swapped for a FIFO between the listing and the upload:
// an open that waited for a writer would hold the run for good.
TEST_F(HttpClientTest, PostFileRefusesAFifoWithoutWaitingForAWriter) {
  HttpTestPeer peer(R"([{"status": 200}])");
  auto fifo = temp_file("fifo", "");
  // temp_file is called for its path and for the removal in TearDown. The regular file it wrote
  // has to go first, since mkfifo fails on a path that exists.
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ASSERT_NO_FATAL_FAILURE(start_client());
  HttpClient& http = client();
  // The call runs on a thread of its own so that the test can notice when it hangs. The future's
  // destructor waits for that thread, so the test could not end while the open was still blocked.
  auto upload = std::async(std::launch::async, [&] {
    return http.post_file(peer.url(), {"f", fifo, "fifo", "application/octet-stream"}, "");
  });
  if (upload.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "post_file is waiting for a writer on the FIFO";
    // A writer coming and going ends the wait, so that the test itself ends.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails at once when no reader has the FIFO open, hence the
    // check before closing.
    if (writer >= 0) ::close(writer);
    upload.wait();
  }
  auto response = upload.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "not a regular file");
  EXPECT_TRUE(peer.requests().empty());
}

// Peers that stop moving, with the shortest stall bound (the request ends
// about five seconds after it: curl's speed is an average over its last few
// seconds): curl's timeout, whether the peer stopped reading the body or took
// it all and never answered. Without the bound both would wait forever.
TEST_F(HttpClientTest, PostFileEndsWhenNothingMovesForTheStallBound) {
  struct Case {
    const char* name;
    const char* script;
    std::size_t file_bytes;
    bool whole_body_sent;
  };
  const Case cases[] = {
      // More than the socket buffers on both sides hold.
      {"peer stops reading the body", R"([{"action": "stall", "read_limit": 65536}])", 16u << 20, false},
      {"peer takes the body and never answers", R"([{"action": "stall"}])", 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestPeer peer(c.script);
    auto path = temp_file("stalled", std::string(c.file_bytes, 'x'));
    // These keep the values of the last progress call, which tell how far the body got when the
    // transfer was ended.
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    ASSERT_NO_FATAL_FAILURE(start_client({.stall_timeout = std::chrono::seconds(1)}));
    auto response = client().post_file(peer.url(), {"f", path, "stalled", "application/octet-stream"}, "",
                                       [&](std::uint64_t s, std::uint64_t t) {
                                         sent = s;
                                         total = t;
                                       });
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "Timeout was reached");
    EXPECT_THAT(response.error().causes,
                ::testing::Contains(::testing::StartsWith("Operation too slow. Less than 1 bytes/sec")));
    // The two are compared with each other, not with file_bytes, because the total includes the
    // form's framing. In the first case 16 MiB face a peer that stops after 65536 bytes, so sent
    // stays below total; in the second the small form fits and both are equal.
    EXPECT_EQ(sent == total, c.whole_body_sent) << sent << " of " << total << " bytes sent";
  }
}

// The stall bound is not a bound on the whole upload: a peer that reads
// slowly but steadily, for well over the bound, gets the whole file.
TEST_F(HttpClientTest, PostFileOutlastsTheStallBoundWhileTheBodyMoves) {
  // The peer does not read the form: that takes seconds for a large body on a
  // loaded machine, during which no byte moves and the bound would end it.
  HttpTestPeer peer(R"([{"status": 200, "body": "stored", "read_pace": 1000000, "parse_parts": false}])");
  // These 5,242,880 bytes must take more than four seconds at the peer's pace for the check on the
  // time taken to hold. Size, pace and stall bound therefore have to be changed together.
  std::string content(5u << 20, 'y');
  auto path = temp_file("slow", content);
  const auto stall_bound = std::chrono::seconds(2);
  ASSERT_NO_FATAL_FAILURE(start_client({.stall_timeout = stall_bound}));
  auto started = std::chrono::steady_clock::now();
  auto response = client().post_file(peer.url(), {"f", path, "slow", "application/octet-stream"}, "");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "stored");
  // The peer's pace makes the upload last more than twice the bound.
  EXPECT_GT(took, 2 * stall_bound);
  ASSERT_EQ(peer.requests().size(), 1u);
  // The form is larger than the file by its boundaries and part header, so the body must exceed
  // the content's size.
  EXPECT_GT(peer.requests()[0].body.size(), content.size());  // the whole form arrived
}

// The answer to an upload is read into memory: past the bound the request
// fails, whether the length was announced or the body runs to the close.
TEST_F(HttpClientTest, PostFileAnswerLongerThanTheBoundIsAFailure) {
  struct Case {
    std::size_t body_bytes;
    bool announced;
    bool accepted;
  };
  // The sizes sit on both sides of the bound: 16 bytes still pass and 17 fail. Without an
  // announced length the client can only find out by counting the bytes as they arrive.
  const Case cases[] = {{16, true, true}, {16, false, true}, {17, true, false}, {17, false, false}};
  auto path = temp_file("answered", "abc");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body_bytes) + (c.announced ? " bytes, announced" : " bytes, to the close"));
    HttpTestPeer peer(R"([{"status": 200, "body": ")" + std::string(c.body_bytes, 'a') + R"(", "length": )" +
                      (c.announced ? "true" : "false") + "}]");
    ASSERT_NO_FATAL_FAILURE(start_client({.max_body_bytes = 16}));
    auto response = client().post_file(peer.url(), {"f", path, "answered", "application/octet-stream"}, "");
    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().message;
      EXPECT_EQ(response->body, std::string(c.body_bytes, 'a'));
    } else {
      ASSERT_FALSE(response);
      // The message names the bound, not the size of the answer, so it is the same for both kinds
      // of body.
      EXPECT_EQ(response.error().message, "response body exceeds 16 bytes");
    }
  }
}

}  // namespace
}  // namespace common
