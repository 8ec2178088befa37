#pragma once
#include <boost/asio/awaitable.hpp>

namespace stormlark {

// The notifier's whole life after the runtime exists; never returns normally.
boost::asio::awaitable<void> run_monitor(int argc, const char* const* argv);

}  // namespace stormlark
