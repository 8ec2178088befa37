// vaultfair-releaser: builds the cargo package in the working directory and
// uploads its build artifacts to the file server named in release.json.

#include "console.hpp"
#include "failure_report.hpp"
#include "publisher.hpp"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto outcome = releaser::run_publisher(args);
  if (outcome) return 0;
  releaser::flush_console();
  std::string report = releaser::format_failure_report(outcome.error());
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  return 1;
}
