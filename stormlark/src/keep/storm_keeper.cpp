#include "storm_keeper.hpp"

#include "bearing.hpp"
#include "state_file.hpp"
#include "utc_time_text.hpp"

#include <boost/asio/redirect_error.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace stormlark {

StormKeeper::StormKeeper(std::filesystem::path path, StateFileKey key, std::chrono::milliseconds quiet,
                         std::vector<std::string> languages, AlertPipeline& alerts, MqttOutput* mqtt,
                         Console& console, RunLoop::executor_type executor)
    : path_(std::move(path)),
      key_(std::move(key)),
      quiet_(quiet),
      languages_(std::move(languages)),
      alerts_(alerts),
      mqtt_(mqtt),
      console_(console),
      content_clock_(ClockPair::now()),
      wake_(executor, LoopTimer::time_point::max()) {}

common::Result<void> StormKeeper::say(const std::string& line) { return console_.write_apart(line + "\n"); }

StormRecord StormKeeper::gather(std::chrono::steady_clock::time_point now) const {
  StormRecord record;
  // The storm is kept whatever the options (home automation shows it too);
  // its languages only where rounds are queued.
  record.storm = alerts_.policy_memory();
  if (alerts_.queued()) {
    const std::vector<LaneMemory> lanes = alerts_.lane_memory();
    for (std::size_t i = 0; i < lanes.size() && i < languages_.size(); ++i)
      record.languages.push_back({languages_[i], lanes[i]});
  }
  record.last_strike = last_strike_;
  record.centre = centre_;
  if (mqtt_) record.seconds = mqtt_->history().counted_seconds(now);
  return record;
}

namespace {

std::string last_strike_text(const std::optional<KeptStrike>& last) {
  if (!last) return {};
  return fmt::format(": last strike at {} UTC, {:.1f} km away{}", utc_clock_time(last->time_ns), last->distance_km,
                     last->place ? fmt::format(" ({})", *last->place) : std::string());
}

}  // namespace

common::Result<void> StormKeeper::resume() {
  const std::string path = path_.string();
  const auto done = [this] {
    written_content_ = state_file_content(gather(content_clock_.steady), key_, content_clock_);
    return common::Result<void>();
  };
  const auto text = read_state_file(path_);
  if (!text) {
    if (auto said = say(fmt::format("State file {} ignored: cannot read it: {}", path, text.error().message)); !said)
      return said;
    return done();
  }
  if (!*text) {
    if (auto said = say(fmt::format("State file {} not found: no storm to take up", path)); !said) return said;
    return done();
  }
  const ClockPair now = ClockPair::now();
  auto read = read_state_file_text(**text, key_, now);
  if (!read) {
    if (auto said = say(fmt::format("State file {} ignored: {}", path, read.error().message)); !said) return said;
    return done();
  }
  StormRecord& record = read->record;
  std::optional<std::string> ended;
  if (record.storm) ended = storm_ended_meanwhile(read->written_ms, now, quiet_);

  // Under the alert policy the storm's rules and each language's count go
  // on; without it the storm is only the record that home automation reads.
  if (record.storm && !ended) alerts_.resume(*record.storm);
  for (std::size_t i = 0; i < languages_.size(); ++i) {
    const auto kept = std::find_if(record.languages.begin(), record.languages.end(),
                                   [&](const KeptLanguage& language) { return language.language == languages_[i]; });
    if (kept != record.languages.end()) alerts_.resume_lane(i, kept->lane.untold);
  }
  last_strike_ = record.last_strike;
  kept_centre_ = record.centre;
  if (mqtt_) {
    std::optional<LastStrike> last;
    if (record.last_strike)
      last = LastStrike{record.last_strike->time_ns, record.last_strike->distance_km, record.last_strike->bearing_deg};
    mqtt_->resume(last, record.seconds);
  }

  std::string line;
  if (!record.storm)
    line = fmt::format("State file {} taken up: no storm was running", path);
  else if (ended)
    line = fmt::format("State file {} taken up: its storm is over, {}", path, *ended);
  else
    line = fmt::format("State file {} taken up: the storm goes on{}", path, last_strike_text(record.last_strike));
  if (auto said = say(line); !said) return said;

  std::vector<std::string> unsent;
  for (const KeptLanguage& language : record.languages)
    for (const std::string& name : language.lane.unsent)
      if (std::find(unsent.begin(), unsent.end(), name) == unsent.end()) unsent.push_back(name);
  if (!unsent.empty())
    if (auto said = say(fmt::format("Never sent before the restart: {}.", fmt::join(unsent, ", "))); !said)
      return said;
  return done();
}

void StormKeeper::on_strike(const StrikeMessage& strike, const StrikeEvaluation& evaluation,
                            const std::optional<std::string>& place) {
  const double lat = centre_ ? centre_->lat : key_.center_lat;
  const double lon = centre_ ? centre_->lon : key_.center_lon;
  last_strike_ = KeptStrike{strike.time, evaluation.distance_km.value_or(0),
                            initial_bearing_deg(lat, lon, evaluation.strike_lat, evaluation.strike_lon), place};
  changed_ = true;
  wake_.cancel();
}

common::Result<void> StormKeeper::write(bool even_unchanged) {
  const auto now = std::chrono::steady_clock::now();
  const StormRecord record = gather(now);
  std::string content = state_file_content(record, key_, content_clock_);
  if (!even_unchanged && content == written_content_) return {};
  last_write_ = now;
  if (auto replaced = replace_state_file(path_, state_file_text(record, key_, ClockPair::now())); !replaced) {
    if (failing_) return {};
    failing_ = true;
    return say(fmt::format("Cannot write the state file {}: {}", path_.string(), replaced.error().message));
  }
  failing_ = false;
  written_content_ = std::move(content);
  return {};
}

LoopAwaitable<common::Result<void>> StormKeeper::run() {
  for (;;) {
    const auto now = LoopTimer::clock_type::now();
    const auto allowed = last_write_ ? *last_write_ + STATE_WRITE_SPACING : now;
    if (now >= allowed) {
      changed_ = false;
      if (auto written = write(false); !written) co_return written;
    }
    // While a storm runs or rounds wait, what the file keeps changes with
    // no strike (rounds fall due, answers come, the storm ends): it is
    // looked at every second then, and not at all otherwise.
    auto next = LoopTimer::time_point::max();
    if (changed_)
      next = std::max(allowed, now);
    else if (alerts_.busy())
      next = LoopTimer::clock_type::now() + STATE_WRITE_SPACING;
    wake_.expires_at(next);
    boost::system::error_code cancelled;
    co_await wake_.async_wait(boost::asio::redirect_error(use_loop_awaitable, cancelled));
  }
}

common::Result<void> StormKeeper::write_last() { return write(true); }

void StormKeeper::move_centre(double lat, double lon) {
  centre_ = StormRecord::Centre{lat, lon};
  changed_ = true;
  wake_.cancel();
}

}  // namespace stormlark
