// The whole notifier, built in-process against peers that are still busy
// (a geocoder or push server that never answers, a push server that asks
// for a long pause, a feed that hangs up, a broker that never answers the
// MQTT CONNECT), then torn down in the middle of it: cancelled as an
// orderly stop does, or with its run loop destroyed under it. Run under
// the sanitizers, this is what shows a task that outlives what it uses.

#include "driver.hpp"
#include "notifier_setup.hpp"
#include "run_loop.hpp"

#include "tests/support/http_test_peer.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/scoped_env.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace stormlark {
namespace {

namespace asio = boost::asio;
using common::testing::ScopedEnv;

// tests/support/notifier_peers.py as a child: the feed, the geocoder and
// the push server; it tells of each request and hang-up on its output.
class Peers {
 public:
  Peers(const std::string& feed, const std::string& geocoder, const std::string& push) {
    char dir_template[] = "/tmp/notifier-peers-XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string script = (common::testing::source_dir() / "tests/support/notifier_peers.py").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const char* argv[] = {"/usr/bin/python3", script.c_str(), "--dir",  dir_.c_str(), "--feed", feed.c_str(),
                            "--geocoder",       geocoder.c_str(), "--push", push.c_str(), nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    events_ = out[0];
    std::string line;
    char c;
    while (::read(events_, &c, 1) == 1 && c != '\n') line += c;
    if (line.empty()) throw std::runtime_error("the notifier's peers did not start");
    const auto info = boost::json::parse(line).as_object();
    ca_pem = std::string(info.at("ca_pem").as_string());
    feed_connect = "127.0.0.1:" + std::to_string(info.at("feed_port").as_int64());
    geocoder_url = std::string(info.at("geocoder_url").as_string());
    push_url = std::string(info.at("push_url").as_string());
    ::fcntl(events_, F_SETFL, O_NONBLOCK);
  }
  ~Peers() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(events_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  int events() const { return events_; }

  std::string ca_pem, feed_connect, geocoder_url, push_url;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int events_ = -1;
};

// What arrives on a descriptor, read on the loop as it comes.
class TextWatch {
 public:
  TextWatch(RunLoop::executor_type executor, int fd) : descriptor_(executor, fd) {}
  ~TextWatch() { descriptor_.release(); }
  TextWatch(const TextWatch&) = delete;
  TextWatch& operator=(const TextWatch&) = delete;

  // Returns once `needle` has arrived.
  LoopAwaitable<void> until_seen(std::string needle) {
    while (text_.find(needle) == std::string::npos) {
      co_await descriptor_.async_wait(LoopDescriptor::wait_read, use_loop_awaitable);
      char buffer[4096];
      for (;;) {
        const ssize_t got = ::read(descriptor_.native_handle(), buffer, sizeof buffer);
        if (got == 0) throw std::runtime_error("ended before \"" + needle + "\" in:\n" + text_);
        if (got < 0) break;
        text_.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }

  const std::string& text() const { return text_; }

 private:
  LoopDescriptor descriptor_;
  std::string text_;
};

enum class Teardown {
  Cancelled,      // as an orderly stop ends the parts: every task sees its cancellation
  LoopDestroyed,  // the run loop goes with everything still waiting on it
};

struct TeardownCase {
  const char* name;
  std::vector<const char*> options;
  const char* feed;
  const char* geocoder;
  const char* push;
  // Reached when these have shown on the console and the peers' output.
  std::vector<std::string> console_shows;
  std::vector<std::string> peers_tell;
};

constexpr const char* ONE_STRIKE = R"([[["await_messages", 1], ["strike", 56.95, 24.1]]])";
constexpr const char* ONE_STRIKE_THEN_HANG_UP =
    R"([[["await_messages", 1], ["strike", 56.95, 24.1], ["drop"]], [["await_messages", 1]]])";
constexpr const char* RIGA = R"([{"body": "{\"display_name\": \"Riga\"}"}])";
constexpr const char* NEVER_ANSWERS = R"([{"action": "stall"}])";
constexpr const char* LONG_PAUSE = R"([{"status": 429, "headers": [["Retry-After", "600"]]}])";

const TeardownCase CASES[] = {
    {"a lookup the driver awaits", {}, ONE_STRIKE, NEVER_ANSWERS, RIGA, {}, {"geocoder request"}},
    {"a push the driver awaits", {}, ONE_STRIKE, RIGA, NEVER_ANSWERS, {"| Location: Riga"}, {"push request"}},
    {"a queued push and the reconnect wait",
     {"--all-clear", "30"},
     ONE_STRIKE_THEN_HANG_UP,
     RIGA,
     NEVER_ANSWERS,
     {"Reconnecting in 5 seconds"},
     {"push request"}},
    {"a push pause", {"--cooldown", "600"}, ONE_STRIKE, RIGA, LONG_PAUSE, {"HTTP 429"}, {"push request"}},
};

// Thrown out of the loop to leave it with everything still waiting.
struct LeaveTheLoop {};

constexpr std::chrono::seconds REACH_BOUND{20};
constexpr std::chrono::seconds CANCEL_BOUND{10};

NotifierSetup setup_for(const TeardownCase& c) {
  std::vector<const char*> argv{"stormlark", "-a", "56.95", "-o", "24.1", "-d", "0.5", "-n", "t"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  CommandLine command = parse_args(static_cast<int>(argv.size()), argv.data());
  auto setup = read_notifier_setup(std::get<Args>(std::move(command)));
  if (!setup) throw std::runtime_error(setup.error().display());
  return std::move(*setup);
}

// Fails the test unless cancelled within `bound`.
LoopAwaitable<void> fail_after(std::chrono::seconds bound, std::string what) {
  LoopTimer timer(co_await asio::this_coro::executor, bound);
  const auto [waited] = co_await timer.async_wait(asio::as_tuple(use_loop_awaitable));
  if (!waited) throw std::runtime_error(what);
}

void tear_down_midway(const TeardownCase& c, Teardown teardown) {
  Peers peers(c.feed, c.geocoder, c.push);
  int console_pipe[2];
  ASSERT_EQ(::pipe2(console_pipe, O_CLOEXEC), 0);
  ::fcntl(console_pipe[0], F_SETFL, O_NONBLOCK);
  Console console(console_pipe[1]);
  std::optional<RunLoop> loop(std::in_place);
  const auto executor = loop->get_executor();
  // The broker takes the connection and never answers the CONNECT.
  std::optional<test_support::LoopbackListener> broker(std::in_place, executor);
  const std::string broker_url = "mqtt://127.0.0.1:" + std::to_string(broker->port());
  // Read at start-up, and by curl at every request.
  const ScopedEnv env[] = {
      {"SSL_CERT_FILE", peers.ca_pem.c_str()},
      {"SSL_CERT_DIR", nullptr},
      {"STORMLARK_FEED_DOMAIN", "feed.test"},
      {"STORMLARK_FEED_CONNECT", peers.feed_connect.c_str()},
      {"STORMLARK_NOMINATIM_URL", peers.geocoder_url.c_str()},
      {"STORMLARK_NTFY_URL", peers.push_url.c_str()},
      {"STORMLARK_MQTT_URL", broker_url.c_str()},
      {"NO_PROXY", "*"},
      {"no_proxy", "*"},
  };
  const NotifierSetup setup = setup_for(c);
  std::optional<TextWatch> shown(std::in_place, executor, console_pipe[0]);
  std::optional<TextWatch> told(std::in_place, executor, peers.events());

  asio::cancellation_signal cancel, stop_bound, stop_cancel_bound;
  bool ended = false;
  asio::co_spawn(executor, run_notifier(setup, console),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr, common::Result<OrderlyStop>) {
                   ended = true;
                   stop_cancel_bound.emit(asio::cancellation_type::terminal);
                 }));
  asio::co_spawn(executor, fail_after(REACH_BOUND, "the notifier never got there"),
                 asio::bind_cancellation_slot(stop_bound.slot(), [](std::exception_ptr failure) {
                   if (failure) std::rethrow_exception(failure);
                 }));
  const auto reach = [&]() -> LoopAwaitable<void> {
    co_await broker->accept();
    for (const std::string& text : c.console_shows) co_await shown->until_seen(text);
    for (const std::string& event : c.peers_tell) co_await told->until_seen(event);
  };
  asio::co_spawn(executor, reach(), [&](std::exception_ptr failure) {
    stop_bound.emit(asio::cancellation_type::terminal);
    if (failure) std::rethrow_exception(failure);
    if (teardown == Teardown::LoopDestroyed) throw LeaveTheLoop{};
    cancel.emit(asio::cancellation_type::terminal);
    asio::co_spawn(executor, fail_after(CANCEL_BOUND, "the notifier did not end once cancelled"),
                   asio::bind_cancellation_slot(stop_cancel_bound.slot(), [](std::exception_ptr timed_out) {
                     if (timed_out) std::rethrow_exception(timed_out);
                   }));
  });

  try {
    loop->run();
  } catch (const LeaveTheLoop&) {
    EXPECT_EQ(teardown, Teardown::LoopDestroyed);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << "\nConsole:\n" << shown->text() << "\nPeers:\n" << told->text();
  }
  if (teardown == Teardown::Cancelled) {
    EXPECT_TRUE(ended) << "the notifier did not end once cancelled";
  }
  shown.reset();
  told.reset();
  broker.reset();
  loop.reset();
  ::close(console_pipe[0]);
  ::close(console_pipe[1]);
}

TEST(Notifier, TornDownWhileItsPeersAreStillBusyLeavesNothingBehind) {
  for (const Teardown teardown : {Teardown::Cancelled, Teardown::LoopDestroyed}) {
    for (const TeardownCase& c : CASES) {
      SCOPED_TRACE(std::string(c.name) + (teardown == Teardown::Cancelled ? ", cancelled" : ", loop destroyed"));
      tear_down_midway(c, teardown);
    }
  }
}

}  // namespace
}  // namespace stormlark
