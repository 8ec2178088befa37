#pragma once
// The push that warns of a storm cell on its way.

#include "alert_texts.hpp"
#include "storm_tracker.hpp"

#include <string>

namespace stormlark {

LocalizedMessage approach_message(const std::string& lang, const ApproachWarning& warning, double radius_km);

}  // namespace stormlark
