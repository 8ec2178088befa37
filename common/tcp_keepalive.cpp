#include "common/tcp_keepalive.hpp"

#include "common/file_text.hpp"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace common {

Result<void> enable_tcp_keepalive(int socket_fd) {
  struct Setting {
    int level;
    int name;
    int value;
  };
  const Setting settings[] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1},
      {IPPROTO_TCP, TCP_KEEPIDLE, TCP_KEEPALIVE_IDLE_SECONDS},
      {IPPROTO_TCP, TCP_KEEPINTVL, TCP_KEEPALIVE_INTERVAL_SECONDS},
      {IPPROTO_TCP, TCP_KEEPCNT, TCP_KEEPALIVE_PROBES},
  };
  for (const Setting& s : settings) {
    if (::setsockopt(socket_fd, s.level, s.name, &s.value, sizeof s.value) != 0)
      return make_error("cannot turn on TCP keep-alive: " + describe_os_error(errno));
  }
  return {};
}

}  // namespace common
