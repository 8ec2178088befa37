#pragma once
// TCP keep-alive for every connection the programs open (feed and HTTP).
//
// Nothing else notices a peer that vanished without a word (power cut, NAT
// entry expired): a connection with no traffic would wait for it forever.
// With these settings the kernel probes a connection after 60 s of silence,
// every 10 s, and gives up after 6 unanswered probes, so a dead peer ends the
// connection after about two minutes with "Connection timed out". A living
// peer answers the probes, however long it stays silent itself.

#include "common/error.hpp"

namespace common {

inline constexpr int TCP_KEEPALIVE_IDLE_SECONDS = 60;
inline constexpr int TCP_KEEPALIVE_INTERVAL_SECONDS = 10;
inline constexpr int TCP_KEEPALIVE_PROBES = 6;

// Turns keep-alive on for a TCP socket with the settings above.
Result<void> enable_tcp_keepalive(int socket_fd);

}  // namespace common
