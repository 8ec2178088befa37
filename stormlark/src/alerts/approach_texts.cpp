#include "approach_texts.hpp"

#include "storm_texts.hpp"

#include "common/number_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace stormlark {

namespace {

// North, northeast, east, ... northwest, in the form the sentence needs.
using CompassWords = std::array<const char*, 8>;

// The strike line, one per plural category, so that the noun changes with
// the count. None of the three languages has a form of its own for "zero"
// or "two" (Latvian's zero, as in 10 or 11, takes the plural), so these
// read as `other`, as does any category left out.
struct ApproachStrikeLines {
  const char* one = nullptr;
  const char* few = nullptr;
  const char* many = nullptr;
  const char* other;
};

struct ApproachTrends {
  const char* decreasing;
  const char* steady;
  const char* increasing;
};

struct ApproachTexts {
  // {distance} km, the direction the cell {lies} in, the direction it
  // {moves} to, its {speed} in km/h.
  const char* where_line;
  CompassWords lies;
  CompassWords moves;
  // {radius} in km and whole {minutes}; the second for less than a minute.
  const char* eta_line;
  const char* eta_under_a_minute;
  // The {count}, the tracker's {window} in minutes and the rate's {trend}.
  // "min" is an abbreviation in every language, so the window needs no
  // plural forms.
  ApproachStrikeLines strikes;
  ApproachTrends trends;
  const char* title;
  const char* closing;  // as in storm_texts.cpp
};

// The texts are UTF-8, as the compiler reads this file. U+FE0F, the selector
// that asks for the emoji form, stays an escape: the storm cloud, like the
// lightning cloud of the closing line, is drawn as text without it.
constexpr ApproachTexts ENGLISH_APPROACH{
    .where_line = "{distance} km {lies} of you, moving {moves} at {speed} km/h",
    .lies = {"north", "northeast", "east", "southeast", "south", "southwest", "west", "northwest"},
    .moves = {"north", "northeast", "east", "southeast", "south", "southwest", "west", "northwest"},
    .eta_line = "Expected within {radius} km in about {minutes} min",
    .eta_under_a_minute = "Expected within {radius} km in under a minute",
    .strikes =
        {
            .one = "{count} strike in the last {window} min, {trend}",
            .other = "{count} strikes in the last {window} min, {trend}",
        },
    .trends = {.decreasing = "decreasing", .steady = "steady", .increasing = "increasing"},
    .title = "⛈\uFE0F Storm approaching",
    .closing = "Stay safe! 🌩\uFE0F",
};

// A cell lies "к западу от вас" (dative) and moves "на восток"
// (accusative). The trend is said of the rate ("частота"), so it reads the
// same after 1 удар as after 5 ударов. `other` is the genitive singular a
// fraction would take; a count never is one.
constexpr ApproachTexts RUSSIAN_APPROACH{
    .where_line = "Гроза в {distance} км {lies} от вас, движется {moves} со скоростью {speed} км/ч",
    .lies = {"к северу", "к северо-востоку", "к востоку", "к юго-востоку", "к югу", "к юго-западу", "к западу",
             "к северо-западу"},
    .moves = {"на север", "на северо-восток", "на восток", "на юго-восток", "на юг", "на юго-запад", "на запад",
              "на северо-запад"},
    .eta_line = "Ожидается в радиусе {radius} км примерно через {minutes} мин",
    .eta_under_a_minute = "Ожидается в радиусе {radius} км менее чем через минуту",
    .strikes =
        {
            .one = "{count} удар за последние {window} мин, {trend}",
            .few = "{count} удара за последние {window} мин, {trend}",
            .many = "{count} ударов за последние {window} мин, {trend}",
            .other = "{count} удара за последние {window} мин, {trend}",
        },
    .trends = {.decreasing = "частота снижается", .steady = "частота не меняется", .increasing = "частота растёт"},
    .title = "⛈\uFE0F Приближается гроза",
    .closing = "Будьте осторожны! 🌩\uFE0F",
};

// A cell lies "uz rietumiem no jums" (dative plural) and moves "austrumu
// virzienā" (genitive), the usual way to give a heading, which sets the two
// directions apart at a glance. "Gaidāms" agrees with "negaiss". As in
// Russian, the trend is said of the rate ("biežums").
constexpr ApproachTexts LATVIAN_APPROACH{
    .where_line = "Negaiss {distance} km {lies} no jums, virzās {moves} virzienā ar ātrumu {speed} km/h",
    .lies = {"uz ziemeļiem", "uz ziemeļaustrumiem", "uz austrumiem", "uz dienvidaustrumiem", "uz dienvidiem",
             "uz dienvidrietumiem", "uz rietumiem", "uz ziemeļrietumiem"},
    .moves = {"ziemeļu", "ziemeļaustrumu", "austrumu", "dienvidaustrumu", "dienvidu", "dienvidrietumu", "rietumu",
              "ziemeļrietumu"},
    .eta_line = "Gaidāms {radius} km rādiusā pēc aptuveni {minutes} min",
    .eta_under_a_minute = "Gaidāms {radius} km rādiusā pēc nepilnas minūtes",
    .strikes =
        {
            .one = "{count} trieciens pēdējās {window} min, {trend}",
            .other = "{count} triecieni pēdējās {window} min, {trend}",
        },
    .trends = {.decreasing = "biežums samazinās", .steady = "biežums nemainās", .increasing = "biežums pieaug"},
    .title = "⛈\uFE0F Tuvojas negaiss",
    .closing = "Esiet drošībā! 🌩\uFE0F",
};

const ApproachTexts& approach_texts_for(const std::string& lang) {
  if (lang == "lv") return LATVIAN_APPROACH;
  if (lang == "ru") return RUSSIAN_APPROACH;
  return ENGLISH_APPROACH;
}

// The point whose 45-degree sector holds the direction, each sector centred
// on its point. A direction that is not a number has no sector; it gives
// north, as compass_point does.
std::size_t approach_octant(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  const double turns = std::fmod(degrees, 360.0);
  const double positive = turns < 0 ? turns + 360.0 : turns;
  return static_cast<std::size_t>(std::floor((positive + 22.5) / 45.0)) % 8;
}

// Rounded to whole units, at least 1. std::max keeps its first argument
// against a NaN.
std::string approach_whole(double value) { return common::format_plain(std::max(1.0, std::round(value))); }

const char* approach_strike_line(const ApproachStrikeLines& lines, std::string_view category) {
  const char* chosen = nullptr;
  if (category == "one") chosen = lines.one;
  if (category == "few") chosen = lines.few;
  if (category == "many") chosen = lines.many;
  return chosen != nullptr ? chosen : lines.other;
}

const char* approach_trend(const ApproachTrends& trends, RateTrend trend) {
  switch (trend) {
    case RateTrend::Decreasing:
      return trends.decreasing;
    case RateTrend::Steady:
      return trends.steady;
    case RateTrend::Increasing:
      return trends.increasing;
  }
  return trends.steady;
}

}  // namespace

LocalizedMessage approach_message(const std::string& lang, const ApproachWarning& warning, double radius_km) {
  const ApproachTexts& texts = approach_texts_for(lang);
  const std::string where =
      fmt::format(fmt::runtime(texts.where_line), fmt::arg("distance", approach_whole(warning.distance_km)),
                  fmt::arg("lies", texts.lies[approach_octant(warning.bearing_deg)]),
                  fmt::arg("moves", texts.moves[approach_octant(warning.heading_deg)]),
                  fmt::arg("speed", approach_whole(warning.speed_kmh)));
  const std::string radius = common::format_plain(radius_km);
  // A NaN arrival reads as the nearest one: a warning errs towards urgency.
  const std::string eta =
      warning.eta_s >= 60
          ? fmt::format(fmt::runtime(texts.eta_line), fmt::arg("radius", radius),
                        fmt::arg("minutes", common::format_plain(std::round(warning.eta_s / 60))))
          : fmt::format(fmt::runtime(texts.eta_under_a_minute), fmt::arg("radius", radius));
  const char* strike_line =
      approach_strike_line(texts.strikes, plural_category(lang, static_cast<double>(warning.strikes_10min)));
  const std::string strikes =
      fmt::format(fmt::runtime(strike_line), fmt::arg("count", warning.strikes_10min),
                  fmt::arg("window", WINDOW.count()), fmt::arg("trend", approach_trend(texts.trends, warning.trend)));
  return {where + '\n' + eta + '\n' + strikes + '\n' + texts.closing, texts.title};
}

}  // namespace stormlark
