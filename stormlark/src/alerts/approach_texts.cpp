#include "approach_texts.hpp"

#include "bearing.hpp"

#include <fmt/format.h>

#include <cmath>

namespace stormlark {

LocalizedMessage approach_message(const std::string&, const ApproachWarning& warning, double radius_km) {
  return {fmt::format("{:.0f} km {} of you, moving {} at {:.0f} km/h\nexpected within {:g} km in about {:.0f} min\n"
                      "Stay safe! 🌩\uFE0F",
                      warning.distance_km, compass_point(warning.bearing_deg), compass_point(warning.heading_deg),
                      warning.speed_kmh, radius_km, std::round(warning.eta_s / 60)),
          "⛈ Storm approaching"};
}

}  // namespace stormlark
