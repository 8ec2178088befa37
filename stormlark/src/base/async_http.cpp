#include "async_http.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include <chrono>
#include <unordered_map>

namespace stormlark {

namespace asio = boost::asio;
using Descriptor = asio::posix::basic_stream_descriptor<RunLoop::executor_type>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>,
                                         RunLoop::executor_type>;

namespace {

// One socket curl asked us to watch. The descriptor never owns the socket:
// curl opens and closes it, and the watch is released before that.
struct SocketWatch {
  SocketWatch(RunLoop::executor_type executor, curl_socket_t fd) : descriptor(executor, fd) {}
  Descriptor descriptor;
  int wanted = CURL_POLL_NONE;  // what curl waits for on this socket
  bool read_armed = false;
  bool write_armed = false;
  bool removed = false;
};

// One request in flight: the coroutine that awaits it sleeps on `wake` until
// curl reports the transfer done.
struct PendingTransfer {
  explicit PendingTransfer(RunLoop::executor_type executor) : wake(executor, Timer::time_point::max()) {}
  Timer wake;
  CURLcode result = CURLE_OK;
  bool done = false;
};

}  // namespace

struct AsyncHttp::State {
  explicit State(RunLoop::executor_type loop_executor) : executor(loop_executor), timer(loop_executor) {}
  ~State() {
    for (auto& [fd, watch] : sockets) {
      watch->removed = true;
      watch->descriptor.release();
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  RunLoop::executor_type executor;
  CURLM* multi = nullptr;
  Timer timer;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets;
  std::unordered_map<CURL*, PendingTransfer*> transfers;

  // curl must not be re-entered from its own callbacks, so they only arm
  // waits; the waits' handlers run later, from the loop, and call in here.
  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    collect_finished();
  }

  void collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode result = message->data.result;  // read before the handle is removed
      curl_multi_remove_handle(multi, easy);
      if (auto found = transfers.find(easy); found != transfers.end()) {
        found->second->result = result;
        found->second->done = true;
        found->second->wake.cancel();
        transfers.erase(found);
      }
    }
  }

  void arm(const std::shared_ptr<SocketWatch>& watch) {
    arm_one(watch, CURL_POLL_IN, Descriptor::wait_read, &SocketWatch::read_armed, CURL_CSELECT_IN);
    arm_one(watch, CURL_POLL_OUT, Descriptor::wait_write, &SocketWatch::write_armed, CURL_CSELECT_OUT);
  }

  // One direction: wait for readiness if curl wants it and no wait is out,
  // then tell curl and wait again while it still wants that direction.
  void arm_one(const std::shared_ptr<SocketWatch>& watch, int poll_flag, Descriptor::wait_type wait,
               bool SocketWatch::*armed, int select_flag) {
    if (!(watch->wanted & poll_flag) || watch.get()->*armed) return;
    watch.get()->*armed = true;
    const curl_socket_t fd = watch->descriptor.native_handle();
    watch->descriptor.async_wait(wait, [=, this](boost::system::error_code ec) {
      watch.get()->*armed = false;
      if (ec || watch->removed || !(watch->wanted & poll_flag)) return;
      act(fd, select_flag);
      if (!watch->removed) arm(watch);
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
    state.timer.async_wait([&state](boost::system::error_code ec) {
      if (!ec) state.act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }
};

AsyncHttp::AsyncHttp(std::unique_ptr<State> state, common::RootStore roots)
    : state_(std::move(state)), roots_(std::move(roots)) {}
AsyncHttp::~AsyncHttp() = default;

common::Result<std::unique_ptr<AsyncHttp>> AsyncHttp::create(RunLoop::executor_type executor,
                                                              common::RootStore roots) {
  auto state = std::make_unique<State>(executor);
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
  PendingTransfer pending(state_->executor);
  if (curl_multi_add_handle(state_->multi, easy) != CURLM_OK)
    co_return common::make_error("cannot start the HTTP request");
  state_->transfers.emplace(easy, &pending);
  // Should this coroutine be destroyed before the end (the loop torn down),
  // curl must forget the transfer that points into its frame.
  struct Forget {
    State& state;
    CURL* easy;
    const PendingTransfer& pending;
    ~Forget() {
      if (pending.done) return;
      state.transfers.erase(easy);
      curl_multi_remove_handle(state.multi, easy);
    }
  } forget{*state_, easy, pending};
  // The timer callback set on adding the handle starts the transfer from the
  // loop. The wake-up timer never expires: collect_finished cancels it.
  while (!pending.done) co_await pending.wake.async_wait(asio::as_tuple(use_loop_awaitable));
  co_return client.finish(pending.result);
}

}  // namespace stormlark
