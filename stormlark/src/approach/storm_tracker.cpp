#include "storm_tracker.hpp"

#include <algorithm>
#include <cmath>

namespace stormlark {

namespace {

constexpr double seconds_of(std::chrono::seconds d) { return static_cast<double>(d.count()); }

RateTrend trend_of(const CellCluster& cell) {
  // The later half of the window against the earlier, with a margin so
  // that a steady cell's chance variation is not news.
  if (cell.recent * 4 > cell.earlier * 5 + 4) return RateTrend::Increasing;
  if (cell.recent * 5 + 4 < cell.earlier * 4) return RateTrend::Decreasing;
  return RateTrend::Steady;
}

}  // namespace

StormTracker::StormTracker(const TrackerSettings& settings)
    : settings_(settings),
      plane_(settings.center_lat, settings.center_lon),
      box_(range_box(settings.center_lat, settings.center_lon, settings.range_km)),
      grid_(settings.range_km) {}

double StormTracker::line_time(std::int64_t time_ns) const {
  return static_cast<double>(time_ns - *origin_ns_) * 1e-9;
}

void StormTracker::on_strike(std::int64_t time_ns, double lat, double lon, std::int64_t clock_ns,
                             std::vector<ApproachWarning>& warnings) {
  if (!box_.holds(lat, lon)) return;
  if (time_ns > clock_ns + std::chrono::nanoseconds(MAX_AHEAD).count()) return;
  const PlanePoint at = plane_.to_plane(lat, lon);
  const double dx = at.x - centre_.x, dy = at.y - centre_.y;
  if (dx * dx + dy * dy > settings_.range_km * settings_.range_km) return;
  if (!origin_ns_) origin_ns_ = time_ns;
  const double t = line_time(time_ns);
  if (last_look_ && t < now_ - seconds_of(MAX_LATE)) return;

  if (held_.size() - held_begin_ >= MAX_HELD_STRIKES) ++held_begin_;
  held_.push_back({t, at});
  if (time_ns > now_ns_ || !last_look_) {
    now_ns_ = std::max(now_ns_, time_ns);
    now_ = line_time(now_ns_);
  }
  if (!last_look_ || now_ >= *last_look_ + seconds_of(LOOK_EVERY)) look(now_, warnings);
}

PlanePoint StormTracker::expected_at(const Track& track, double t) const {
  if (track.motion) {
    const double dt = t - track.motion_t;
    return {track.motion->at.x + track.motion->vx * dt, track.motion->at.y + track.motion->vy * dt};
  }
  return track.sightings.back().at;
}

void StormTracker::look(double now, std::vector<ApproachWarning>& warnings) {
  // Strikes older than the window go; the rare late one further on stays
  // until the next look passes it.
  const double from = now - seconds_of(WINDOW);
  while (held_begin_ < held_.size() && held_[held_begin_].t < from) ++held_begin_;
  if (held_begin_ > held_.size() / 2 && held_begin_ > 1024) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_begin_));
    held_begin_ = 0;
  }
  const std::span<const HeldStrike> held(held_.data() + held_begin_, held_.size() - held_begin_);
  const std::vector<CellCluster> clusters = grid_.cells(held, from, now);
  follow(clusters, now);
  last_look_ = now;
  nearest_coming_.reset();
  for (Track& track : tracks_)
    if (track.seen_now) judge(track, now, warnings);
}

void StormTracker::follow(const std::vector<CellCluster>& clusters, double now) {
  // Tracks not seen for GAP are gone.
  std::erase_if(tracks_, [now](const Track& track) { return now - track.last_seen > seconds_of(GAP); });
  for (Track& track : tracks_) track.seen_now = false;

  // Every cluster near where a track is expected, nearest pairs first.
  struct Pair {
    double km;
    std::size_t cluster, track;
  };
  std::vector<Pair> pairs;
  for (std::size_t c = 0; c < clusters.size(); ++c)
    for (std::size_t k = 0; k < tracks_.size(); ++k) {
      // The motion was fitted at the last look; it is moved on to the cluster's time.
      const PlanePoint expected = expected_at(tracks_[k], clusters[c].mean_t);
      // Cells that merged give one wide cluster: its width counts too.
      const double km = std::hypot(clusters[c].centroid.x - expected.x, clusters[c].centroid.y - expected.y);
      if (km <= FOLLOW_KM + clusters[c].extent_km) pairs.push_back({km, c, k});
    }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.km < b.km; });

  std::vector<std::optional<std::size_t>> track_of(clusters.size());
  std::vector<char> track_taken(tracks_.size(), 0);
  for (const Pair& pair : pairs) {
    if (track_of[pair.cluster] || track_taken[pair.track]) continue;
    track_of[pair.cluster] = pair.track;
    track_taken[pair.track] = 1;
  }
  // A track whose every nearby cluster went to another track has merged
  // into it; a cluster whose nearby track went to another cluster split off.
  std::vector<char> merged(tracks_.size(), 0);
  for (std::size_t k = 0; k < tracks_.size(); ++k)
    if (!track_taken[k])
      merged[k] = std::any_of(pairs.begin(), pairs.end(), [k](const Pair& p) { return p.track == k; });
  const auto merged_track = [&merged](std::size_t k) { return merged[k] != 0; };

  const auto sight = [now](Track& track, const CellCluster& cluster) {
    // The centroid's error from the strikes' scatter, as if only the
    // strikes new since the last look counted: the others are shared with
    // the sightings before.
    const double per_axis = cluster.extent_km / std::sqrt(2.0);
    const double fresh = std::max(1.0, cluster.strikes * seconds_of(LOOK_EVERY) / seconds_of(WINDOW));
    track.sightings.push_back({cluster.mean_t, cluster.centroid, per_axis / std::sqrt(fresh)});
    const double oldest = now - seconds_of(LONGEST_FIT_SPAN);
    std::erase_if(track.sightings, [oldest](const Sighting& s) { return s.t < oldest; });
    track.last_seen = now;
    track.last = cluster;
    track.seen_now = true;
  };
  // A track whose cluster took in another's, or lost a part, continues its
  // past shifted onto where its centre is now, so that the jump of its
  // centre is not taken for motion.
  std::vector<char> shaken(tracks_.size(), 0);
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    if (!track_of[c]) continue;
    const bool shared = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& p) {
      return (p.cluster == c && p.track != *track_of[c] && merged_track(p.track)) ||
             (p.track == *track_of[c] && p.cluster != c && !track_of[p.cluster]);
    });
    shaken[*track_of[c]] = shared;
  }
  const auto rebase = [this](Track& track, const CellCluster& cluster) {
    const PlanePoint expected = expected_at(track, cluster.mean_t);
    const double dx = cluster.centroid.x - expected.x, dy = cluster.centroid.y - expected.y;
    for (Sighting& s : track.sightings) {
      s.at.x += dx;
      s.at.y += dy;
    }
  };

  std::vector<Track> born;
  for (std::size_t c = 0; c < clusters.size(); ++c) {
    const CellCluster& cluster = clusters[c];
    if (track_of[c]) {
      Track& track = tracks_[*track_of[c]];
      if (shaken[*track_of[c]]) rebase(track, cluster);
      sight(track, cluster);
      continue;
    }
    // A new cell, or a part split off one: its own motion is not known yet.
    Track track;
    track.id = next_id_++;
    sight(track, cluster);
    born.push_back(std::move(track));
  }
  for (std::size_t k = tracks_.size(); k-- > 0;)
    if (merged[k]) tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(k));
  for (Track& track : born) {
    if (tracks_.size() >= MAX_CELLS) break;
    tracks_.push_back(std::move(track));
  }
}

void StormTracker::judge(Track& track, double now, std::vector<ApproachWarning>& warnings) {
  track.motion = fit_travelled_motion(track.sightings, now);
  track.motion_t = now;
  if (!track.motion) {
    track.agreeing = 0;
    return;
  }
  // Seen from the centre, wherever it is now.
  CellMotion seen = *track.motion;
  seen.at = {seen.at.x - centre_.x, seen.at.y - centre_.y};
  const Approach approach = approach_of(seen, settings_.radius_km);
  // A speed within three standard errors of none is no motion to warn of.
  const double speed = std::hypot(track.motion->vx, track.motion->vy);
  const bool coming = speed > 3 * track.motion->speed_sigma && approach.entry_s && *approach.entry_s > 0 &&
                      *approach.entry_s <= seconds_of(settings_.horizon);
  track.agreeing = coming ? track.agreeing + 1 : 0;
  if (track.agreeing < AGREEING_LOOKS) return;

  ApproachWarning warning;
  warning.cell = track.id;
  warning.time_ns = now_ns_;
  plane_.to_globe(track.motion->at, warning.cell_lat, warning.cell_lon);
  warning.distance_km = std::hypot(seen.at.x, seen.at.y);
  warning.bearing_deg = std::atan2(seen.at.x, seen.at.y) * 180.0 / 3.14159265358979323846;
  if (warning.bearing_deg < 0) warning.bearing_deg += 360;
  warning.speed_kmh = speed_kmh(*track.motion);
  warning.heading_deg = heading_deg(*track.motion);
  warning.eta_s = *approach.entry_s;
  warning.closest_km = approach.closest_km;
  warning.strikes_10min = track.last.strikes;
  warning.trend = trend_of(track.last);
  warning.extent_km = track.last.extent_km;
  if (!nearest_coming_ || warning.distance_km < nearest_coming_->distance_km) nearest_coming_ = warning;

  const double entry = now + *approach.entry_s;
  const bool rested = settings_.rewarn_after && now - track.warned_at >= seconds_of(*settings_.rewarn_after);
  if (track.warned_entry && entry > *track.warned_entry - seconds_of(REWARN_EARLIER) && !rested) return;
  track.warned_entry = entry;
  track.warned_at = now;
  warnings.push_back(warning);
}

void StormTracker::move_centre(double lat, double lon) {
  const PlanePoint at = plane_.to_plane(lat, lon);
  // The map and its grid cover the range around where they were drawn.
  if (std::hypot(at.x, at.y) > settings_.range_km / 4) {
    TrackerSettings moved = settings_;
    moved.center_lat = lat;
    moved.center_lon = lon;
    *this = StormTracker(moved);
    return;
  }
  centre_ = at;
  box_ = range_box(lat, lon, settings_.range_km);
}

std::vector<StormTracker::Cell> StormTracker::cells() const {
  std::vector<Cell> cells;
  for (const Track& track : tracks_) {
    if (!track.seen_now) continue;
    cells.push_back({track.id, track.motion ? track.motion->at : track.last.centroid, track.motion, track.last.strikes,
                     trend_of(track.last), track.last.extent_km});
  }
  return cells;
}

}  // namespace stormlark
