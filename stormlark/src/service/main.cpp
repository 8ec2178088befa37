// stormlark: follows the live strike feed and reports the strikes inside the
// watched area. The exit status is decided here and, for the stops while the
// notifier runs, in the driver (run_monitor); nothing below them ends the
// process.

#include "args.hpp"
#include "driver.hpp"
#include "run_loop.hpp"
#include "stop.hpp"

#include <boost/asio/co_spawn.hpp>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <utility>
#include <variant>

namespace {

constexpr int USAGE_ERROR_STATUS = 2;

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away must show up as a failed write (a stop), not as
  // a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<stormlark::RunLoop> loop;
  try {
    loop.emplace();
  } catch (const std::exception& e) {
    stormlark::stop("starting the asynchronous runtime", common::make_error(e.what()));
  }

  stormlark::CommandLine command = stormlark::parse_args(argc, argv);
  if (const auto* print = std::get_if<stormlark::PrintAndExit>(&command)) {
    std::cout << print->text << std::flush;
    return EXIT_SUCCESS;
  }
  if (const auto* usage = std::get_if<stormlark::UsageError>(&command)) {
    std::cerr << usage->message << std::flush;
    return USAGE_ERROR_STATUS;
  }

  // The driver finishes only after an orderly stop, which ends the process
  // at once with status 0 (whatever is left on the loop is of no use then);
  // an exception out of it is a stop.
  std::exception_ptr failure;
  try {
    boost::asio::co_spawn(loop->get_executor(), stormlark::run_monitor(std::get<stormlark::Args>(std::move(command))),
                          [&failure](std::exception_ptr e) {
                            if (!e) std::exit(EXIT_SUCCESS);
                            failure = e;
                          });
    loop->run();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    stormlark::stop("running the monitor", common::make_error(e.what()));
  }
  stormlark::stop("running the monitor", common::make_error("the monitor ended unexpectedly"));
}
