#pragma once
// Which feed server to dial: a fresh, unpredictable choice on every attempt.

#include "common/error.hpp"

#include <array>
#include <string>
#include <string_view>

namespace stormlark {

// The feed servers under the feed domain.
inline constexpr std::array<const char*, 4> FEED_SERVER_LABELS{"ws1", "ws2", "ws7", "ws8"};

// One of FEED_SERVER_LABELS, each with the same chance.
common::Result<std::string_view> draw_feed_server_label();

// "wss://" + label + "." + domain + "/"
std::string feed_url(std::string_view label, std::string_view domain);

}  // namespace stormlark
