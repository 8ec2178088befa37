#include "feed_server_choice.hpp"

#include <openssl/rand.h>

namespace stormlark {

// OpenSSL's RAND_bytes draws from per-thread DRBGs that are seeded from the
// operating system and reseed themselves, so there is no generator state for
// this program to seed, guard or share between threads. 256 is a multiple of
// the four labels, so one byte modulo 4 is exactly uniform with no rejection loop.
static_assert(256 % FEED_SERVER_LABELS.size() == 0);

common::Result<std::string_view> draw_feed_server_label() {
  unsigned char byte = 0;
  if (RAND_bytes(&byte, 1) != 1) return common::make_error("the random number generator failed");
  return std::string_view(FEED_SERVER_LABELS[byte % FEED_SERVER_LABELS.size()]);
}

std::string feed_url(std::string_view label, std::string_view domain) {
  std::string url = "wss://";
  url.append(label).append(".").append(domain).append("/");
  return url;
}

}  // namespace stormlark
