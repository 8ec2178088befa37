/*
 * Fits a line to a cell's sightings and works out where it leads. The fit takes the median slope
 * per axis, then the median offset, and derives the uncertainty from the residuals; it gives no
 * motion when that is too large. The travelled fit runs it twice, using the first speed to choose
 * how far back the second looks. The approach, speed and heading are computed from the resulting
 * motion alone, with velocities in km/s throughout.
 */
#include "cell_motion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace stormlark {

namespace {

// Pairs closer in time than this say more about the noise than the motion.
constexpr double MIN_PAIR_SPAN_S = 120;
constexpr std::size_t MAX_SIGHTINGS = 64;

// Reorders the values it is given, which must not be empty. After nth_element everything before
// the middle is no larger than it, so for an even count the other middle value is the largest of
// that part: 4, 1, 3, 2 gives (2 + 3) / 2 = 2.5.
double median(std::span<double> values) {
  const std::size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
  return (lower + upper) / 2;
}

}  // namespace

std::optional<CellMotion> fit_motion(std::span<const Sighting> sightings, double t) {
  // Keeps the newest sightings and bounds the work, which grows with the square of their number:
  // 64 make at most 2016 pairs.
  if (sightings.size() > MAX_SIGHTINGS) sightings = sightings.last(MAX_SIGHTINGS);
  const std::size_t n = sightings.size();
  if (n < static_cast<std::size_t>(MIN_SIGHTINGS)) return std::nullopt;
  const double span = sightings.back().t - sightings.front().t;
  if (span < MIN_SPAN_S) return std::nullopt;

  std::vector<double> slopes_x, slopes_y;
  slopes_x.reserve(n * (n - 1) / 2);
  slopes_y.reserve(n * (n - 1) / 2);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      const double dt = sightings[j].t - sightings[i].t;
      if (dt < MIN_PAIR_SPAN_S) continue;
      slopes_x.push_back((sightings[j].at.x - sightings[i].at.x) / dt);
      slopes_y.push_back((sightings[j].at.y - sightings[i].at.y) / dt);
    }
  // With n at least 5 here, this also keeps the medians below from being taken of nothing.
  if (slopes_x.size() < n) return std::nullopt;
  CellMotion motion;
  motion.vx = median(slopes_x);
  motion.vy = median(slopes_y);

  // The line through the sightings' median offset, then how far they lie
  // from it: a robust spread (1.4826 times the median absolute residual).
  std::vector<double> offsets_x(n), offsets_y(n);
  double mean_t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Each sighting traced back to time 0 along the fitted slope; the median of these is the
    // line's position at that time.
    offsets_x[i] = sightings[i].at.x - motion.vx * sightings[i].t;
    offsets_y[i] = sightings[i].at.y - motion.vy * sightings[i].t;
    mean_t += sightings[i].t;
  }
  mean_t /= static_cast<double>(n);
  const double x0 = median(offsets_x);
  const double y0 = median(offsets_y);
  std::vector<double> residuals(n);
  double spread_t = 0;
  for (std::size_t i = 0; i < n; ++i) {
    residuals[i] = std::hypot(sightings[i].at.x - (x0 + motion.vx * sightings[i].t),
                              sightings[i].at.y - (y0 + motion.vy * sightings[i].t));
    spread_t += (sightings[i].t - mean_t) * (sightings[i].t - mean_t);
  }
  const double sigma_position = 1.4826 * median(residuals);
  // Sightings of overlapping windows lie on a smoother line than the cell
  // moves on: their own errors bound how well the slope is known.
  double weight = 0;
  // A sighting without an error of its own is left out, as its weight would be a division by zero.
  for (const Sighting& s : sightings)
    if (s.sigma_km > 0) weight += (s.t - mean_t) * (s.t - mean_t) / (s.sigma_km * s.sigma_km);
  const double own = weight > 0 ? 1 / std::sqrt(weight) : 0;
  // spread_t is above zero because the first and last sightings lie at least MIN_SPAN_S apart.
  motion.speed_sigma = std::max(sigma_position / std::sqrt(spread_t), own);
  motion.at = {x0 + motion.vx * t, y0 + motion.vy * t};

  const double speed = std::hypot(motion.vx, motion.vy);
  // The two limits meet at 20 km/h: a cell at 40 km/h may be uncertain by 10 km/h, one at 10 km/h
  // by 5.
  const double allowed = std::max(MAX_SPEED_SIGMA_KMH / 3600.0, MAX_RELATIVE_SPEED_SIGMA * speed);
  if (motion.speed_sigma > allowed) return std::nullopt;
  return motion;
}

std::optional<CellMotion> fit_travelled_motion(std::span<const Sighting> sightings, double t) {
  const auto first_fit = fit_motion(sightings, t);
  if (!first_fit) return first_fit;
  const double shortest = std::chrono::duration<double>(SHORTEST_FIT_SPAN).count();
  const double longest = std::chrono::duration<double>(LONGEST_FIT_SPAN).count();
  const double speed = std::hypot(first_fit->vx, first_fit->vy);
  // At 30 km/h, 10 km take 1200 s, so the refit looks back 20 minutes. From 40 km/h up it is held
  // at 15 minutes, and at 20 km/h or less, standing still included, at 30.
  const double span = speed > 0 ? std::clamp(FIT_TRAVEL_KM / speed, shortest, longest) : longest;
  const auto recent = std::find_if(sightings.begin(), sightings.end(),
                                   [&](const Sighting& s) { return s.t >= t - span; });
  const auto refit = fit_motion(sightings.subspan(static_cast<std::size_t>(recent - sightings.begin())), t);
  // The shorter stretch may hold too few sightings or scatter too much; the first fit then stands.
  return refit ? refit : first_fit;
}

Approach approach_of(const CellMotion& motion, double radius_km) {
  const double px = motion.at.x, py = motion.at.y;
  const double v2 = motion.vx * motion.vx + motion.vy * motion.vy;
  const double toward = -(px * motion.vx + py * motion.vy);  // > 0 while closing in
  // The time at which |p + v t| is least, or now for a cell that stands still or moves away.
  const double t_closest = v2 > 0 && toward > 0 ? toward / v2 : 0;
  Approach approach;
  approach.closest_km = std::hypot(px + motion.vx * t_closest, py + motion.vy * t_closest);
  const double r2 = radius_km * radius_km;
  const double p2 = px * px + py * py;
  if (p2 <= r2) {
    approach.entry_s = 0;
  } else if (approach.closest_km <= radius_km && v2 > 0) {
    // |p + v t| = r: the earlier root.
    const double disc = toward * toward - v2 * (p2 - r2);
    // From (-60, 15) at 40 km/h east with a radius of 20 km, in hours: toward is 2400, v2 1600 and
    // disc 280000, so entry comes after (2400 - 529.2) / 1600 = 1.169 h, about 4210 s. A path that
    // just grazes the circle can round disc below zero, hence the clamp.
    approach.entry_s = (toward - std::sqrt(std::max(disc, 0.0))) / v2;
  }
  return approach;
}

double speed_kmh(const CellMotion& motion) { return std::hypot(motion.vx, motion.vy) * 3600.0; }

double heading_deg(const CellMotion& motion) {
  // East comes first in atan2, so that angles run clockwise from north. Due west gives -90, which
  // becomes 270.
  const double degrees = std::atan2(motion.vx, motion.vy) * 180.0 / 3.14159265358979323846;
  return degrees < 0 ? degrees + 360 : degrees;
}

}  // namespace stormlark
