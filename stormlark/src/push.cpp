#include "push.hpp"
namespace stormlark {
std::string ntfy_base_url() { return "https://ntfy.sh/"; }
void send_notification(Console&, const std::string&, const std::string&, const std::string&, std::int32_t,
                       const boost::json::array&) {}
}
