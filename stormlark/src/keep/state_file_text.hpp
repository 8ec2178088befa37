#pragma once
// The state file's text: one JSON object holding a StormRecord with its
// times in UTC wall-clock milliseconds, the configuration it was kept for,
// when it was written, and a format number that a later version raises when
// an older one could not read its files right.
//
// A file is kept for one configuration: the ntfy topic, the centre, the
// square and the radius. A storm of another area, or of another topic's
// users, is not this one's.

#include "storm_record.hpp"

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

inline constexpr std::int32_t STATE_FILE_FORMAT = 1;

struct StateFileKey {
  std::string topic;
  double center_lat = 0;
  double center_lon = 0;
  double delta = 0;
  std::optional<double> radius_km;

  bool operator==(const StateFileKey&) const = default;
};

// One moment on both clocks, to turn the one's times into the other's.
struct ClockPair {
  std::chrono::steady_clock::time_point steady;
  std::chrono::system_clock::time_point wall;

  static ClockPair now();
  std::int64_t wall_ms(std::chrono::steady_clock::time_point time) const;
  std::chrono::steady_clock::time_point steady_time(std::int64_t wall_ms) const;
};

// The file's text for `record`, written at `at`.
std::string state_file_text(const StormRecord& record, const StateFileKey& key, const ClockPair& at);

// The same text with the moment of writing and the quiet time proven left
// out: two records give the same text when a later run would take up the
// same from either.
std::string state_file_content(const StormRecord& record, const StateFileKey& key, const ClockPair& at);

struct StateFileRead {
  StormRecord record;
  std::int64_t written_ms = 0;  // wall clock
};

// The record in `text`, its times on the steady clock of `now`. Errors say
// why the file cannot be taken up: "not a state file: <fault>", "written by
// a newer version (format 2)", "kept for another topic or area".
common::Result<StateFileRead> read_state_file_text(std::string_view text, const StateFileKey& key,
                                                   const ClockPair& now);

// Why a storm kept in a file written at `written_ms` is over by `now`
// without its quiet time having been seen: the clock has gone back since,
// or the notifier was stopped for longer than the quiet time. None when it
// runs on.
std::optional<std::string> storm_ended_meanwhile(std::int64_t written_ms, const ClockPair& now,
                                                 std::chrono::milliseconds quiet);

}  // namespace stormlark
