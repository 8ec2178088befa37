#include "console.hpp"
#include "driver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <csignal>
#include <exception>
#include <optional>

int main(int argc, char** argv) {
  // A reader that goes away must show up as a failed write (a stop), not as
  // a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);

  std::optional<boost::asio::thread_pool> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    stormlark::stop("starting the asynchronous runtime", e.what());
  }

  try {
    // The driver runs on the pool; this thread only waits for it, and it
    // never finishes normally.
    auto done = boost::asio::co_spawn(*runtime, stormlark::run_monitor(argc, argv), boost::asio::use_future);
    done.get();
  } catch (const std::exception& e) {
    stormlark::stop("running the monitor", e.what());
  }
  stormlark::stop("running the monitor", "the monitor ended unexpectedly");
}
