#include "alert_texts.hpp"
namespace stormlark {
LocalizedMessage get_localized_message(const std::string&, const StrikeMessage&, const std::vector<std::string>&,
                                       double, bool, const std::string&) { return {}; }
std::string weather_base_url() { return ""; }
boost::json::array get_localized_action(const std::string&, double, double) { return {}; }
}
