#include "async_http.hpp"

#include "tests/support/loopback_listener.hpp"
#include "tests/support/scoped_env.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace stormlark {
namespace {

namespace asio = boost::asio;
using common::testing::ScopedEnv;
using test_support::LoopbackListener;

class AsyncHttpTest : public ::testing::Test {
 protected:
  AsyncHttpTest() {
    auto roots = common::RootStore::load();
    EXPECT_TRUE(roots);
    auto made = AsyncHttp::create(loop.get_executor(), std::move(*roots));
    EXPECT_TRUE(made);
    http = std::move(*made);
  }

  // A GET to a server that never answers; the bound is far beyond any test's length.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()) + "/"; }

  common::HttpClient started_client() {
    auto client = http->new_client({.connect_timeout = std::chrono::seconds(30),
                                    .total_timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(client);
    EXPECT_TRUE(client->start_get(url(), {}));
    return std::move(*client);
  }

  // How one run() ended: its result, or the exception it threw.
  struct Outcome {
    std::optional<common::Result<common::HttpResponse>> result;
    std::exception_ptr thrown;
    bool ended = false;
  };

  void spawn_run(common::HttpClient& client, Outcome& outcome, asio::cancellation_slot slot = {}) {
    asio::co_spawn(
        loop.get_executor(), http->run(client),
        asio::bind_cancellation_slot(
            slot, [&outcome](std::exception_ptr thrown, common::Result<common::HttpResponse> result) {
              outcome.ended = true;
              outcome.thrown = thrown;
              if (!thrown) outcome.result = std::move(result);
            }));
  }

  ScopedEnv no_proxy{"NO_PROXY", "127.0.0.1"};
  RunLoop loop;
  LoopbackListener server{loop.get_executor()};
  std::unique_ptr<AsyncHttp> http;
};

bool cancelled(const std::exception_ptr& thrown) {
  if (!thrown) return false;
  try {
    std::rethrow_exception(thrown);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// The task groups cancel the requests of the tasks that lost; curl must
// drop the transfer then (closing its connection), or it would go on
// until its time-out and report into a coroutine that is gone. The same
// client can then start again, which curl refuses for a handle it still
// holds.
TEST_F(AsyncHttpTest, ACancelledRequestLeavesCurlAndItsClientCanRunAgain) {
  common::HttpClient client = started_client();
  Outcome first;
  Outcome second;
  bool hung_up = false;
  asio::cancellation_signal cancel;
  spawn_run(client, first, cancel.slot());
  asio::co_spawn(
      loop.get_executor(),
      [&]() -> LoopAwaitable<void> {
        co_await server.accept();
        cancel.emit(asio::cancellation_type::terminal);
        // The cancelled wait completes through the reactor, so the loop
        // must get back to it.
        LoopTimer pause(loop.get_executor());
        while (!first.ended) {
          pause.expires_after(std::chrono::milliseconds(1));
          co_await pause.async_wait(use_loop_awaitable);
        }
        hung_up = server.client_hung_up();
        EXPECT_TRUE(client.start_get(url(), {}));
        spawn_run(client, second, cancel.slot());
        co_await server.accept();
        cancel.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  loop.run();
  EXPECT_TRUE(cancelled(first.thrown));
  EXPECT_TRUE(hung_up);
  EXPECT_TRUE(cancelled(second.thrown)) << (second.result && !*second.result ? second.result->error().display() : "");
}

// Destroying the client while requests wait (the notifier torn down) ends
// each of them with an error, and nothing touches the freed client later:
// the asan build checks that, and run() returning shows no wait was left.
TEST_F(AsyncHttpTest, DestroyingItEndsEveryPendingRequestWithAnError) {
  common::HttpClient first_client = started_client();
  common::HttpClient second_client = started_client();
  Outcome first;
  Outcome second;
  spawn_run(first_client, first);
  spawn_run(second_client, second);
  asio::co_spawn(
      loop.get_executor(),
      [&]() -> LoopAwaitable<void> {
        co_await server.accept();
        co_await server.accept();
        http.reset();
      },
      asio::detached);
  loop.run();
  for (const Outcome* outcome : {&first, &second}) {
    ASSERT_TRUE(outcome->result);
    ASSERT_FALSE(*outcome->result);
    EXPECT_EQ(outcome->result->error().display(), "the HTTP client was shut down");
  }
}

}  // namespace
}  // namespace stormlark
