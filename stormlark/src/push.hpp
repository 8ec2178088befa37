#pragma once
// Publishes one alert to an ntfy server.

#include "console.hpp"

#include <boost/json/array.hpp>

#include <cstdint>
#include <string>

namespace stormlark {

// Base URL from STORMLARK_NTFY_URL.
std::string ntfy_base_url();

// Prints "Notification sent to ..." or "Failed to send notification to ...";
// never fails towards the caller.
void send_notification(Console& console, const std::string& topic, const std::string& message,
                       const std::string& title, std::int32_t priority,
                       const boost::json::array& actions);

}  // namespace stormlark
