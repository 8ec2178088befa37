#include "driver.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  try {
    boost::asio::thread_pool runtime;
    auto done = boost::asio::co_spawn(runtime, stormlark::run_monitor(argc, argv), boost::asio::use_future);
    done.get();
    runtime.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stormlark: %s\n", e.what());
    return 1;
  }
  return 1;
}
