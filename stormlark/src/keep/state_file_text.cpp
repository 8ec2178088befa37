/*
 * Turns a StormRecord into the state file's JSON and back. Going out, file_json builds the object
 * by hand and both text functions print it, one with the moment of writing and one without. Coming
 * in, the text is read into the state_form structs, which mirror the JSON, and is then checked and
 * converted into the record. Moments pass through a ClockPair each way, since a steady-clock time
 * means nothing after a reboot. The builder and the structs must change together, as they share
 * field names and optional parts.
 */
#include "state_file_text.hpp"

#include "compact_json.hpp"

#include "common/json_record.hpp"

#include <boost/describe/class.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <algorithm>

namespace stormlark {

// The file's form, read strictly: every field required unless optional.
namespace state_form {

// time is copied through unchanged, while seen_ms is a steady-clock moment turned into wall-clock
// milliseconds and turned back on reading.
struct Spot {
  double distance_km = 0;
  double lat = 0;
  double lon = 0;
  std::int64_t time = 0;
  std::int64_t seen_ms = 0;
};
BOOST_DESCRIBE_STRUCT(Spot, (), (distance_km, lat, lon, time, seen_ms))

struct Tally {
  // Signed, so that tally_from can see and refuse a negative count before it casts to unsigned.
  std::int64_t strikes = 0;
  std::optional<Spot> nearest;  // with strikes only
  std::optional<Spot> newest;
};
BOOST_DESCRIBE_STRUCT(Tally, (), (strikes, nearest, newest))

struct Storm {
  std::int64_t last_strike_ms = 0;
  // A length of time, not a moment, so no clock conversion applies to it.
  std::int64_t quiet_proven_ms = 0;
  std::int64_t last_round_ms = 0;
  std::optional<std::int64_t> last_break_through_ms;
  double nearest_alerted_km = 0;
  Tally untold;
};
BOOST_DESCRIBE_STRUCT(Storm, (),
                      (last_strike_ms, quiet_proven_ms, last_round_ms, last_break_through_ms, nearest_alerted_km,
                       untold))

struct Language {
  std::string language;
  Tally untold;
  std::vector<std::string> unsent;
};
BOOST_DESCRIBE_STRUCT(Language, (), (language, untold, unsent))

struct LastStrike {
  std::int64_t time_ns = 0;
  double distance_km = 0;
  double bearing_deg = 0;
  std::optional<std::string> place;
};
BOOST_DESCRIBE_STRUCT(LastStrike, (), (time_ns, distance_km, bearing_deg, place))

// [start in wall-clock ms, strikes, nearest km]
struct Second {
  std::int64_t start_ms = 0;
  std::int64_t strikes = 0;
  double nearest_km = 0;
};
BOOST_DESCRIBE_STRUCT(Second, (), (start_ms, strikes, nearest_km))

struct Key {
  std::string topic;
  double center_lat = 0;
  double center_lon = 0;
  double delta = 0;
  std::optional<double> radius_km;
};
BOOST_DESCRIBE_STRUCT(Key, (), (topic, center_lat, center_lon, delta, radius_km))

struct Format {
  // A whole file can be read in this form because fields it does not name are passed over.
  std::int32_t format = 0;
};
BOOST_DESCRIBE_STRUCT(Format, (), (format))

struct Centre {
  double lat = 0;
  double lon = 0;
};
BOOST_DESCRIBE_STRUCT(Centre, (), (lat, lon))

struct File {
  std::int32_t format = 0;
  Key key;
  std::int64_t written_ms = 0;
  std::optional<Storm> storm;
  // languages and seconds are required even when empty; file_json then writes [] for them.
  std::vector<Language> languages;
  std::optional<LastStrike> last_strike;
  std::vector<Second> seconds;
  std::optional<Centre> centre;
};
BOOST_DESCRIBE_STRUCT(File, (), (format, key, written_ms, storm, languages, last_strike, seconds, centre))

}  // namespace state_form

}  // namespace stormlark

// Lets a second be read from the array that file_json writes in place of an object. The
// specialisation has to stand in a namespace enclosing the template, hence the closing and
// reopening of stormlark around it, and must come before read_json_record is first used on a File.
template <>
inline constexpr bool common::json_accepts_array_form<stormlark::state_form::Second> = true;

namespace stormlark {

namespace {

namespace json = boost::json;
using std::chrono::milliseconds;

json::object spot_json(const StrikeSpot& spot, const ClockPair& at) {
  return {{"distance_km", spot.distance_km},
          {"lat", spot.lat},
          {"lon", spot.lon},
          {"time", spot.time},
          {"seen_ms", at.wall_ms(spot.seen)}};
}

// With no strikes the spots mean nothing and are left out; tally_from asks for them only when the
// count is above zero.
json::object tally_json(const StrikeTally& tally, const ClockPair& at) {
  json::object out{{"strikes", tally.strikes}};
  if (tally.strikes > 0) {
    out["nearest"] = spot_json(tally.nearest, at);
    out["newest"] = spot_json(tally.newest, at);
  }
  return out;
}

// With with_moment false, written_ms and quiet_proven_ms are written as 0. Both change as time
// passes even when no strike comes, and would make the texts of an otherwise unchanged record
// differ.
json::value file_json(const StormRecord& record, const StateFileKey& key, const ClockPair& at, bool with_moment) {
  json::object file;
  file["format"] = STATE_FILE_FORMAT;
  json::object key_json{{"topic", key.topic},
                        {"center_lat", key.center_lat},
                        {"center_lon", key.center_lon},
                        {"delta", key.delta}};
  if (key.radius_km) key_json["radius_km"] = *key.radius_km;
  file["key"] = std::move(key_json);
  // The offset from at.steady to itself is zero, so this is simply at.wall in milliseconds.
  file["written_ms"] = with_moment ? at.wall_ms(at.steady) : 0;
  if (record.storm) {
    const PolicyMemory& storm = *record.storm;
    json::object storm_json{{"last_strike_ms", at.wall_ms(storm.storm.last_strike)},
                            {"quiet_proven_ms", with_moment ? storm.storm.quiet_proven.count() : 0},
                            {"last_round_ms", at.wall_ms(storm.last_round)},
                            {"nearest_alerted_km", storm.nearest_alerted_km},
                            {"untold", tally_json(storm.untold, at)}};
    if (storm.last_break_through) storm_json["last_break_through_ms"] = at.wall_ms(*storm.last_break_through);
    file["storm"] = std::move(storm_json);
  }
  json::array languages;
  for (const KeptLanguage& kept : record.languages) {
    json::array unsent;
    for (const std::string& name : kept.lane.unsent) unsent.emplace_back(name);
    languages.emplace_back(json::object{
        {"language", kept.language}, {"untold", tally_json(kept.lane.untold, at)}, {"unsent", std::move(unsent)}});
  }
  file["languages"] = std::move(languages);
  if (record.last_strike) {
    const KeptStrike& last = *record.last_strike;
    json::object last_json{
        {"time_ns", last.time_ns}, {"distance_km", last.distance_km}, {"bearing_deg", last.bearing_deg}};
    if (last.place) last_json["place"] = *last.place;
    file["last_strike"] = std::move(last_json);
  }
  json::array seconds;
  // The order of the three values must stay that of state_form::Second, as an array carries no
  // names.
  for (const CountedSecond& second : record.seconds)
    seconds.emplace_back(json::array{at.wall_ms(second.second), second.strikes, second.nearest_km});
  file["seconds"] = std::move(seconds);
  if (record.centre) file["centre"] = json::object{{"lat", record.centre->lat}, {"lon", record.centre->lon}};
  return file;
}

// An absent spot becomes a default one; tally_from lets that happen only for a count of zero.
StrikeSpot spot_from(const std::optional<state_form::Spot>& spot, const ClockPair& now) {
  if (!spot) return {};
  return {spot->distance_km, spot->lat, spot->lon, spot->time, now.steady_time(spot->seen_ms)};
}

// A count of 2 without a nearest strike is refused, as spot_from would otherwise fill in a strike
// that never fell. A count of 0 needs neither spot.
common::Result<StrikeTally> tally_from(const state_form::Tally& tally, const ClockPair& now) {
  if (tally.strikes < 0 || (tally.strikes > 0 && (!tally.nearest || !tally.newest)))
    return common::make_error("a count of strikes without its nearest and newest");
  return StrikeTally{static_cast<std::uint64_t>(tally.strikes), spot_from(tally.nearest, now),
                     spot_from(tally.newest, now)};
}

}  // namespace

// The clocks are read one after the other, so the pair is one moment only up to the short gap
// between the readings.
ClockPair ClockPair::now() { return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()}; }

// Takes the distance from steady to time and lays it on wall: with wall at 1717254245000 ms, a
// time 2 s before steady gives 1717254243000. Times after steady work the same way.
std::int64_t ClockPair::wall_ms(std::chrono::steady_clock::time_point time) const {
  return std::chrono::duration_cast<milliseconds>(wall.time_since_epoch()).count() +
         std::chrono::duration_cast<milliseconds>(time - steady).count();
}

// The inverse of wall_ms: a wall time 120 s before wall gives steady minus 120 s. The result may
// fall before the steady clock's own zero, and is still good for measuring ages.
std::chrono::steady_clock::time_point ClockPair::steady_time(std::int64_t wall_ms) const {
  return steady + (milliseconds(wall_ms) - std::chrono::duration_cast<milliseconds>(wall.time_since_epoch()));
}

std::string state_file_text(const StormRecord& record, const StateFileKey& key, const ClockPair& at) {
  return to_sorted_compact_json(file_json(record, key, at, true)) + "\n";
}

// For comparing only, not for keeping: with written_ms at 0, a storm read back from this text
// would count as long over.
std::string state_file_content(const StormRecord& record, const StateFileKey& key, const ClockPair& at) {
  return to_sorted_compact_json(file_json(record, key, at, false));
}

// The checks go from the whole to the parts: format, form, key, then single values. The first
// failure returns an error and no partial record.
common::Result<StateFileRead> read_state_file_text(std::string_view text, const StateFileKey& key,
                                                   const ClockPair& now) {
  const auto not_a_state_file = [](const common::Error& fault) {
    return common::make_error("not a state file: " + fault.message);
  };
  // The format first: a newer one may have changed anything else.
  const auto format = common::read_json_record<state_form::Format>(text);
  if (!format) return not_a_state_file(format.error());
  if (format->format > STATE_FILE_FORMAT)
    return common::make_error(fmt::format("written by a newer version (format {})", format->format));
  if (format->format < 1) return common::make_error(fmt::format("not a state file: format {}", format->format));
  const auto file = common::read_json_record<state_form::File>(text);
  if (!file) return not_a_state_file(file.error());
  const state_form::Key& kept = file->key;
  // Compared exactly, floating-point values included: 56.9500001 in place of 56.95 is another
  // area. A radius set on one side only is a difference too.
  if (StateFileKey{kept.topic, kept.center_lat, kept.center_lon, kept.delta, kept.radius_km} != key)
    return common::make_error("kept for another topic or area");

  StateFileRead read;
  read.written_ms = file->written_ms;
  if (const auto& storm = file->storm) {
    auto untold = tally_from(storm->untold, now);
    if (!untold) return not_a_state_file(untold.error());
    PolicyMemory memory;
    // A negative quiet time is taken as none proven, where other bad values make the file refused.
    memory.storm = {now.steady_time(storm->last_strike_ms), milliseconds(std::max<std::int64_t>(storm->quiet_proven_ms, 0))};
    memory.last_round = now.steady_time(storm->last_round_ms);
    if (storm->last_break_through_ms) memory.last_break_through = now.steady_time(*storm->last_break_through_ms);
    memory.nearest_alerted_km = storm->nearest_alerted_km;
    memory.untold = *untold;
    read.record.storm = memory;
  }
  for (const state_form::Language& language : file->languages) {
    auto untold = tally_from(language.untold, now);
    if (!untold) return not_a_state_file(untold.error());
    read.record.languages.push_back({language.language, {*untold, language.unsent}});
  }
  if (const auto& last = file->last_strike)
    read.record.last_strike = KeptStrike{last->time_ns, last->distance_km, last->bearing_deg, last->place};
  for (const state_form::Second& second : file->seconds) {
    // Checked before the cast below, which would wrap a larger count into a smaller one. Zero is
    // refused too, since only seconds with strikes are kept.
    if (second.strikes <= 0 || second.strikes > UINT32_MAX) return common::make_error("not a state file: a second's count out of range");
    read.record.seconds.push_back(
        {now.steady_time(second.start_ms), static_cast<std::uint32_t>(second.strikes), second.nearest_km});
  }
  if (const auto& centre = file->centre) {
    // Written as the negation of the good range, so that a NaN, which fails each of these
    // comparisons, is refused as well.
    if (!(centre->lat >= -90 && centre->lat <= 90 && centre->lon >= -180 && centre->lon <= 180))
      return common::make_error("not a state file: a centre out of range");
    read.record.centre = StormRecord::Centre{centre->lat, centre->lon};
  }
  return read;
}

// With a quiet time of 20 minutes, a stop of 1,200,000 ms ends the storm and one of 1,199,999 ms
// does not.
std::optional<std::string> storm_ended_meanwhile(std::int64_t written_ms, const ClockPair& now,
                                                 std::chrono::milliseconds quiet) {
  const std::int64_t now_ms = now.wall_ms(now.steady);
  // Asked first, because a negative gap would pass the next test as a short stop. Equal times are
  // no step back.
  if (written_ms > now_ms) return "the clock has gone back since it was written";
  if (now_ms - written_ms >= quiet.count()) return "the notifier was stopped for longer than the quiet time";
  return std::nullopt;
}

}  // namespace stormlark
