#include "driver.hpp"
namespace stormlark {
boost::asio::awaitable<void> run_monitor(int, const char* const*) { co_return; }
}
