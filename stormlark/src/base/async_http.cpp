#include "async_http.hpp"

#include "loop_signal.hpp"

#include <boost/asio/error.hpp>
#include <curl/curl.h>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace stormlark {

namespace asio = boost::asio;

namespace {

// One socket curl asked us to watch. The descriptor never owns the socket:
// curl opens and closes it, and the watch is released before that.
struct SocketWatch {
  SocketWatch(RunLoop::executor_type executor, curl_socket_t fd) : descriptor(executor, fd) {}
  LoopDescriptor descriptor;
  int wanted = CURL_POLL_NONE;  // what curl waits for on this socket
  bool read_armed = false;
  bool write_armed = false;
  bool removed = false;
};

// One request in flight, in the frame of the coroutine that awaits it: it
// sleeps on `wake` until the transfer has left the multi handle, with
// curl's result or, when the multi handle failed or went away, an error.
struct PendingTransfer {
  explicit PendingTransfer(RunLoop::executor_type executor) : wake(executor) {}
  LoopSignal wake;
  CURLcode result = CURLE_OK;
  std::optional<common::Error> failure;
  bool done = false;
};

common::Error multi_error(const char* step, CURLMcode code) {
  return common::Error(step, {curl_multi_strerror(code)});
}

}  // namespace

// Shared only so that the handlers of waits it armed can tell, through a
// weak pointer, whether it is still there: an expiry or readiness already
// queued when the AsyncHttp goes must find it gone and do nothing.
struct AsyncHttp::State : std::enable_shared_from_this<State> {
  explicit State(RunLoop::executor_type loop_executor) : executor(loop_executor), timer(loop_executor) {}
  ~State() {
    // Transfers still awaited end with an error; their coroutines resume
    // later, touch only their own frames, and never come back here.
    end_all(common::make_error("the HTTP client was shut down"));
    for (auto& [fd, watch] : sockets) {
      watch->removed = true;
      watch->descriptor.release();
    }
    sockets.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  RunLoop::executor_type executor;
  CURLM* multi = nullptr;
  LoopTimer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
  std::unordered_map<CURL*, PendingTransfer*> transfers;

  // Takes a transfer out of the multi handle and wakes its coroutine.
  void end_transfer(CURL* easy, PendingTransfer& pending) {
    transfers.erase(easy);
    if (const CURLMcode removed = curl_multi_remove_handle(multi, easy); removed != CURLM_OK && !pending.failure)
      pending.failure = multi_error("cannot end the HTTP request", removed);
    pending.done = true;
    pending.wake.notify();
  }

  // When the multi handle itself fails, no transfer on it can be trusted
  // to go on: each one ends with the error rather than wait for good.
  void end_all(const common::Error& error) {
    std::vector<std::pair<CURL*, PendingTransfer*>> ending(transfers.begin(), transfers.end());
    for (auto& [easy, pending] : ending) {
      pending->failure = error;
      end_transfer(easy, *pending);
    }
  }

  // curl must not be re-entered from its own callbacks, so they only arm
  // waits; the waits' handlers run later, from the loop, and call in here.
  void act(curl_socket_t fd, int events) {
    int running = 0;
    if (const CURLMcode acted = curl_multi_socket_action(multi, fd, events, &running); acted != CURLM_OK) {
      end_all(multi_error("the HTTP client failed", acted));
      return;
    }
    collect_finished();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;  // read before the handle is removed
      if (auto found = transfers.find(easy); found != transfers.end()) {
        found->second->result = result;
        end_transfer(easy, *found->second);
      } else {
        curl_multi_remove_handle(multi, easy);  // not ours to report on
      }
    }
  }

  void arm(const std::shared_ptr<SocketWatch>& watch) {
    arm_one(watch, CURL_POLL_IN, LoopDescriptor::wait_read, &SocketWatch::read_armed, CURL_CSELECT_IN);
    arm_one(watch, CURL_POLL_OUT, LoopDescriptor::wait_write, &SocketWatch::write_armed, CURL_CSELECT_OUT);
  }

  // One direction: wait for readiness if curl wants it and no wait is out,
  // then tell curl and wait again while it still wants that direction. A
  // wait that fails tells curl of an error on the socket, which ends the
  // transfers using it instead of leaving them to their time-outs.
  void arm_one(const std::shared_ptr<SocketWatch>& watch, int poll_flag, LoopDescriptor::wait_type wait,
               bool SocketWatch::*armed, int select_flag) {
    if (!(watch->wanted & poll_flag) || watch.get()->*armed) return;
    watch.get()->*armed = true;
    const curl_socket_t fd = watch->descriptor.native_handle();
    watch->descriptor.async_wait(wait, [=, self = weak_from_this()](boost::system::error_code ec) {
      watch.get()->*armed = false;
      const auto state = self.lock();
      if (!state || watch->removed || ec == asio::error::operation_aborted) return;
      if (ec) {
        state->act(fd, CURL_CSELECT_ERR);
      } else {
        if (!(watch->wanted & poll_flag)) return;
        state->act(fd, select_flag);
      }
      if (!watch->removed) state->arm(watch);
    });
  }

  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto& state = *static_cast<State*>(user);
    auto found = state.sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (found != state.sockets.end()) {
        found->second->removed = true;
        found->second->descriptor.release();  // cancels its waits; curl closes the socket
        state.sockets.erase(found);
      }
      return 0;
    }
    if (found == state.sockets.end()) {
      auto watch = std::make_shared<SocketWatch>(state.executor, fd);
      found = state.sockets.emplace(fd, std::move(watch)).first;
    }
    // A wait that is no longer wanted stays armed; its handler sees that and
    // does nothing.
    found->second->wanted = what;
    state.arm(found->second);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto& state = *static_cast<State*>(user);
    state.timer.cancel();
    if (timeout_ms < 0) return 0;
    state.timer.expires_after(std::chrono::milliseconds(timeout_ms));
    state.timer.async_wait([self = state.weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (const auto alive = self.lock()) alive->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
};

AsyncHttp::AsyncHttp(std::shared_ptr<State> state, common::RootStore roots)
    : state_(std::move(state)), roots_(std::move(roots)) {}
AsyncHttp::~AsyncHttp() = default;

common::Result<std::unique_ptr<AsyncHttp>> AsyncHttp::create(RunLoop::executor_type executor,
                                                              common::RootStore roots) {
  auto state = std::make_shared<State>(executor);
  state->multi = curl_multi_init();
  if (state->multi == nullptr) return common::make_error("cannot start the HTTP client");
  if (curl_multi_setopt(state->multi, CURLMOPT_SOCKETFUNCTION, &State::on_socket) != CURLM_OK ||
      curl_multi_setopt(state->multi, CURLMOPT_SOCKETDATA, state.get()) != CURLM_OK ||
      curl_multi_setopt(state->multi, CURLMOPT_TIMERFUNCTION, &State::on_timer) != CURLM_OK ||
      curl_multi_setopt(state->multi, CURLMOPT_TIMERDATA, state.get()) != CURLM_OK)
    return common::make_error("cannot configure the HTTP client");
  return std::unique_ptr<AsyncHttp>(new AsyncHttp(std::move(state), std::move(roots)));
}

common::Result<common::HttpClient> AsyncHttp::new_client(const common::HttpLimits& limits) const {
  return common::HttpClient::create(limits, &roots_);
}

LoopAwaitable<common::Result<common::HttpResponse>> AsyncHttp::run(common::HttpClient& client) {
  CURL* easy = static_cast<CURL*>(client.easy_handle());
  State& state = *state_;
  PendingTransfer pending(state.executor);
  if (const CURLMcode added = curl_multi_add_handle(state.multi, easy); added != CURLM_OK)
    co_return multi_error("cannot start the HTTP request", added);
  state.transfers.emplace(easy, &pending);
  // A coroutine that leaves before the end (its wait cancelled, or the loop
  // torn down) must take its transfer out of curl, which would otherwise
  // go on with it and report into a frame that is gone. Once the transfer
  // is done the State may be gone too, and is not touched.
  struct Forget {
    State& state;
    CURL* easy;
    const PendingTransfer& pending;
    ~Forget() {
      if (pending.done) return;
      state.transfers.erase(easy);
      // Should curl refuse, the client's own clean-up takes the handle out.
      curl_multi_remove_handle(state.multi, easy);
    }
  } forget{state, easy, pending};
  // The timer callback set on adding the handle starts the transfer from the
  // loop.
  while (!pending.done) co_await pending.wake.wait();
  if (pending.failure) co_return *pending.failure;
  co_return client.finish(pending.result);
}

}  // namespace stormlark
