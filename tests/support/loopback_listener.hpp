#pragma once
// Test support (header only, for *_test.cpp): a TCP listener on 127.0.0.1
// for a test that plays the server itself on the notifier's run loop: it
// takes connections and says only what the test writes, so a client can
// be held at any step (connected, request sent, awaiting an answer).

#include "run_loop.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

namespace stormlark::test_support {

class LoopbackListener {
 public:
  explicit LoopbackListener(RunLoop::executor_type executor) : listener_(executor) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    listener_.assign(fd);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() {
    for (const int fd : accepted_) ::close(fd);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }

  // Takes the next connection once a client has made one.
  LoopAwaitable<void> accept() {
    co_await listener_.async_wait(LoopDescriptor::wait_read, use_loop_awaitable);
    accepted_.push_back(::accept4(listener_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  }

  // Waits until the last connection taken has something to read.
  LoopAwaitable<void> readable() {
    LoopDescriptor watch(listener_.get_executor(), accepted_.back());
    co_await watch.async_wait(LoopDescriptor::wait_read, use_loop_awaitable);
    watch.release();
  }

  void send(std::string_view bytes) {
    if (::send(accepted_.back(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
      ADD_FAILURE() << "cannot send to the client";
  }

  // What the last connection taken has to read now; empty once the client
  // has closed it (or when nothing has come: wait with readable() first).
  std::string receive() {
    char buffer[4096];
    std::string got;
    for (;;) {
      const ssize_t n = ::recv(accepted_.back(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Whether the client closes the last connection taken within 5 s (what
  // it sent is read and dropped). The close may come from another thread
  // that still holds the client's socket for a moment.
  bool client_hung_up() const {
    constexpr int WAIT_MS = 5000;
    char buffer[4096];
    pollfd watched{accepted_.back(), POLLIN, 0};
    while (::poll(&watched, 1, WAIT_MS) == 1) {
      const ssize_t got = ::recv(accepted_.back(), buffer, sizeof buffer, 0);
      if (got == 0) return true;
      if (got < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return false;
  }

 private:
  LoopDescriptor listener_;
  std::vector<int> accepted_;
  int port_ = 0;
};

}  // namespace stormlark::test_support
