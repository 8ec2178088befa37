#include "console.hpp"
#include "driver.hpp"
#include "run_loop.hpp"

#include <boost/asio/co_spawn.hpp>

#include <csignal>
#include <exception>
#include <optional>

int main(int argc, char** argv) {
  // A reader that goes away must show up as a failed write (a stop), not as
  // a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<stormlark::RunLoop> loop;
  try {
    loop.emplace();
  } catch (const std::exception& e) {
    stormlark::stop("starting the asynchronous runtime", e.what());
  }

  // The driver never finishes normally; an exception out of it is a stop.
  std::exception_ptr failure;
  try {
    boost::asio::co_spawn(loop->get_executor(), stormlark::run_monitor(argc, argv),
                          [&failure](std::exception_ptr e) { failure = e; });
    loop->run();
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    stormlark::stop("running the monitor", e.what());
  }
  stormlark::stop("running the monitor", "the monitor ended unexpectedly");
}
