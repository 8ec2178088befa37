#include "loop_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace stormlark {

LoopSignal::LoopSignal(RunLoop::executor_type executor) : timer_(executor, LoopTimer::time_point::max()) {}

void LoopSignal::notify() {
  notified_ = true;
  timer_.cancel();
}

LoopAwaitable<void> LoopSignal::wait() {
  while (!notified_) {
    co_await timer_.async_wait(boost::asio::as_tuple(use_loop_awaitable));
    // The timer never expires, so every wait ends aborted: by notify(), or
    // by a cancellation of the waiting operation, which must end the wait.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (!notified_ && state.cancelled() != boost::asio::cancellation_type::none)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  notified_ = false;
}

}  // namespace stormlark
