#pragma once
// Runs HTTP requests on the notifier's run loop instead of blocking its
// thread: libcurl's multi interface, with its sockets watched and its timer
// kept by the loop's io_context.
//
// A pending request then leaves the loop free for its timers (the service
// watchdog) and other outputs, while the driver still awaits each request
// before it goes on: the order of work stays one step after another.

#include "run_loop.hpp"

#include "common/error.hpp"
#include "common/http_client.hpp"

#include <memory>

namespace stormlark {

class AsyncHttp {
 public:
  // Fails when curl cannot make a multi handle. Every client made through
  // this shares `roots`.
  static common::Result<std::unique_ptr<AsyncHttp>> create(RunLoop::executor_type executor,
                                                           common::RootStore roots);
  // Requests still pending are taken out of curl, and each run() awaiting
  // one ends with an error.
  ~AsyncHttp();
  AsyncHttp(const AsyncHttp&) = delete;
  AsyncHttp& operator=(const AsyncHttp&) = delete;

  // A new HTTP client with the given bounds and the shared roots.
  common::Result<common::HttpClient> new_client(const common::HttpLimits& limits) const;

  // Runs the request started on `client` (start_get or start_post) to its
  // end and gives what client.finish makes of it. The client must live until
  // this completes. Its HttpLimits are the only bound on the wait; a
  // cancelled wait (per-operation cancellation) takes the request out of
  // curl and ends with the cancellation error.
  LoopAwaitable<common::Result<common::HttpResponse>> run(common::HttpClient& client);

  struct State;

 private:
  AsyncHttp(std::shared_ptr<State> state, common::RootStore roots);
  std::shared_ptr<State> state_;
  common::RootStore roots_;
};

}  // namespace stormlark
