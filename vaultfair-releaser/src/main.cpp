// vaultfair-releaser: builds the cargo package in the working directory and
// uploads its build artifacts to the file server named in release.json. The
// exit status is decided here; everything below returns its errors.

#include "command_line.hpp"
#include "console.hpp"
#include "failure_report.hpp"
#include "help_text.hpp"
#include "publisher.hpp"
#include "upload.hpp"
#include "upload_limits.hpp"

#include "common/http_client.hpp"

#include <csignal>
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
  // A reader that goes away (`| head -1`) makes the next write fail with
  // EPIPE, reported as a failed run, instead of killing the process without
  // a word. cargo gets the default action back (child_process.cpp).
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Help and version are answered before anything is read, built or started.
  auto command_line = releaser::scan_command_line(args);
  if (command_line && command_line->request != releaser::Request::Publish) {
    auto shown = releaser::print_out(command_line->request == releaser::Request::Help ? releaser::help_text()
                                                                                     : releaser::version_line());
    return shown ? EXIT_SUCCESS : report_failed_run(shown.error());
  }
  // The stall bound is read before the client, which keeps its bounds for
  // good; a value that cannot be used is a failed run like a bad
  // VAULTFAIR_TRIES, and costs no build.
  auto stall_timeout = releaser::parse_stall_timeout(std::getenv(releaser::STALL_TIMEOUT_VARIABLE));
  if (!stall_timeout) return report_failed_run(stall_timeout.error());
  // Then the client, before the build: its TLS layer starts with it and its
  // trusted roots are read then, so an SSL_CERT_FILE that can never work
  // (unreadable, or without a certificate) ends the run before a long build
  // is wasted. curl needs no event loop of ours.
  auto client = common::HttpClient::create(releaser::upload_limits(*stall_timeout));
  if (!client) return report_client_failure(client.error());

  auto release = releaser::prepare_release(command_line);
  if (!release) return report_failed_run(release.error());
  if (auto uploaded = releaser::upload_artifacts(*client, release->artifacts, release->destination, release->settings);
      !uploaded)
    return report_failed_run(uploaded.error());
  return EXIT_SUCCESS;
}
