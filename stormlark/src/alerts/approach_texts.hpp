#pragma once
// Texts of the approach warning: a storm cell expected to reach the alert
// circle, in English, Russian and Latvian. Language codes other than "ru"
// and "lv" get English.

#include "alert_texts.hpp"
#include "storm_tracker.hpp"

#include <string>

namespace stormlark {

// The warning's title and body; the caller adds the map buttons
// (get_localized_action). The title is "⛈️ Storm approaching", the body
// four lines:
//
//   38 km west of you, moving east at 42 km/h
//   Expected within 25 km in about 20 min
//   120 strikes in the last 10 min, increasing
//   Stay safe! 🌩️
//
// - Directions are the 8 points of the compass as words, each covering the
//   45 degrees centred on it (north from 337.5 up to 22.5); a reader acts on
//   "west" at once, where "WSW" needs a second look. Russian and Latvian say
//   where the cell lies and where it moves to in different forms ("к западу
//   от вас" but "движется на восток"; "uz rietumiem no jums" but "virzās
//   austrumu virzienā").
// - Distance and speed are rounded to whole km and km/h, at least 1, so that
//   a cell that is there and moving never reads as "0 km" or "0 km/h".
// - The time until the cell's centre is expected within the radius is in
//   whole minutes, rounded to the nearest; below one minute it reads "in
//   under a minute", since "about 0 min" would say it is already there.
// - The radius is written as the all-clear writes it (12.5 stays 12.5).
// - The strike count is over the tracker's window (WINDOW), its noun
//   in the plural form the count takes; the trend is said of the strike
//   rate, not of the count, so that it agrees with any count.
// - The last line is the closing line of every storm alert.
LocalizedMessage approach_message(const std::string& lang, const ApproachWarning& warning, double radius_km);

}  // namespace stormlark
