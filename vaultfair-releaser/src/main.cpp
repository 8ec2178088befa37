// vaultfair-releaser: builds the cargo package in the working directory and
// uploads its build artifacts to the file server named in release.json. The
// exit status is decided here; everything below returns its errors.

#include "console.hpp"
#include "failure_report.hpp"
#include "publisher.hpp"
#include "upload.hpp"

#include "common/http_client.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int RUN_FAILED_STATUS = 1;
// EX_SOFTWARE: not to be mistaken for a failed run.
constexpr int INTERNAL_ERROR_STATUS = 70;

int report_failed_run(const common::Error& error) {
  releaser::flush_console();
  std::string report = releaser::format_failure_report(error);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return RUN_FAILED_STATUS;
}

int report_client_failure(const common::Error& error) {
  releaser::flush_console();
  std::fprintf(stderr, "vaultfair-releaser: internal error: the HTTP client cannot start: %s\n",
               error.display().c_str());
  return INTERNAL_ERROR_STATUS;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // The client comes first: its TLS layer starts with it and its trusted
  // roots are read then, so an SSL_CERT_FILE that can never work (unreadable,
  // or without a certificate) ends the run before a long build is wasted.
  // curl needs no event loop of ours.
  auto client = common::HttpClient::create(releaser::UPLOAD_LIMITS);
  if (!client) return report_client_failure(client.error());

  auto release = releaser::prepare_release(args);
  if (!release) return report_failed_run(release.error());
  if (auto uploaded = releaser::upload_artifacts(*client, release->artifacts, release->destination); !uploaded)
    return report_failed_run(uploaded.error());
  return EXIT_SUCCESS;
}
