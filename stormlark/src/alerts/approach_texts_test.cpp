/*
 * Checks the finished text of the storm approach warning against sentences written out in full, in
 * English, Russian and Latvian. The tests are tables: each row's numbers go into an
 * ApproachWarning, approach_message turns that into a title and a body, and the result is compared
 * with the row's text. One table compares whole messages, while the others cut out just the body
 * lines they are about, so a change of wording in one line leaves the tables for other lines
 * alone. The tests share no state and can run in any order. They rely on the body's line order:
 * place and movement, arrival, strikes, closing words.
 */
#include "approach_texts.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace stormlark {
namespace {

// Lines `first` to `last` of the body, counted from 0, joined as they
// stand in it.
std::string approach_lines(const std::string& body, std::size_t first, std::size_t last) {
  // The body is walked from its start even when `first` is greater than 0, since the start of a
  // line is known only from the newline before it. A `last` beyond the end gives the lines there
  // are; a `first` beyond it gives an empty string.
  std::string out;
  std::size_t begin = 0;
  for (std::size_t line = 0; line <= last; ++line) {
    const std::size_t end = body.find('\n', begin);
    if (line > first) out += '\n';
    // The body's last line has no newline after it, so `end` is npos there and the rest of the
    // body is taken.
    if (line >= first) out += body.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // Without this break, npos + 1 would wrap to 0 and the walk would start over at the first
    // line, giving text from the top of the body as if it were a later line.
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return out;
}

// Compares all four lines and the title at once, so it also pins what the narrower tests leave
// out: the closing line, the title and the order of the lines.
TEST(ApproachTexts, WholeMessages) {
  // Bearing 270 gives (270 + 22.5) / 45 = 6.5, so index 6, west; heading 90 gives index 2, east.
  // An eta of 1190 s is 19.8 min and reads as 20. The count 120 takes Russian's `many` form.
  // closest_km and extent_km are set here but do not appear in the text.
  const ApproachWarning from_west{.distance_km = 38.2,
                                  .bearing_deg = 270,
                                  .speed_kmh = 41.6,
                                  .heading_deg = 90,
                                  .eta_s = 1190,
                                  .closest_km = 3.1,
                                  .strikes_10min = 120,
                                  .trend = RateTrend::Increasing,
                                  .extent_km = 4};
  // The angles lie off the compass points: 215 gives 237.5 / 45 = 5.3, southwest, and 40 gives
  // 62.5 / 45 = 1.4, northeast. The speed of 88.5 rounds away from zero to 89. At 45 s the arrival
  // takes the sentence without a number, and a count of 1 takes the singular in all three
  // languages.
  const ApproachWarning close_and_fast{.distance_km = 13.4,
                                       .bearing_deg = 215,
                                       .speed_kmh = 88.5,
                                       .heading_deg = 40,
                                       .eta_s = 45,
                                       .closest_km = 2,
                                       .strikes_10min = 1,
                                       .trend = RateTrend::Steady,
                                       .extent_km = 0};
  // 2370 s is exactly 39.5 min, and the half rounds up to 40. Heading 150 gives 172.5 / 45 = 3.8,
  // index 3, southeast. Five strikes need `many` in Russian but the plain plural in English and
  // Latvian.
  const ApproachWarning far_and_waning{.distance_km = 61.7,
                                       .bearing_deg = 315,
                                       .speed_kmh = 95.2,
                                       .heading_deg = 150,
                                       .eta_s = 2370,
                                       .closest_km = 7.5,
                                       .strikes_10min = 5,
                                       .trend = RateTrend::Decreasing,
                                       .extent_km = 9};
  struct Case {
    const char* lang;
    ApproachWarning warning;
    double radius_km;
    const char* body;
    const char* title;
  };
  // Each warning is written in the three languages with the same radius, so rows for one warning
  // differ only in wording. The radius of 12.5 shows that it is not rounded as distance and speed
  // are, and that it keeps its decimal point in Russian and Latvian too.
  const Case cases[] = {
      {"en", from_west, 25,
       "38 km west of you, moving east at 42 km/h\n"
       "Expected within 25 km in about 20 min\n"
       "120 strikes in the last 10 min, increasing\n"
       "Stay safe! 🌩\uFE0F",
       "⛈\uFE0F Storm approaching"},
      {"ru", from_west, 25,
       "Гроза в 38 км к западу от вас, движется на восток со скоростью 42 км/ч\n"
       "Ожидается в радиусе 25 км примерно через 20 мин\n"
       "120 ударов за последние 10 мин, частота растёт\n"
       "Будьте осторожны! 🌩\uFE0F",
       "⛈\uFE0F Приближается гроза"},
      {"lv", from_west, 25,
       "Negaiss 38 km uz rietumiem no jums, virzās austrumu virzienā ar ātrumu 42 km/h\n"
       "Gaidāms 25 km rādiusā pēc aptuveni 20 min\n"
       "120 triecieni pēdējās 10 min, biežums pieaug\n"
       "Esiet drošībā! 🌩\uFE0F",
       "⛈\uFE0F Tuvojas negaiss"},
      {"en", close_and_fast, 12.5,
       "13 km southwest of you, moving northeast at 89 km/h\n"
       "Expected within 12.5 km in under a minute\n"
       "1 strike in the last 10 min, steady\n"
       "Stay safe! 🌩\uFE0F",
       "⛈\uFE0F Storm approaching"},
      {"ru", close_and_fast, 12.5,
       "Гроза в 13 км к юго-западу от вас, движется на северо-восток со скоростью 89 км/ч\n"
       "Ожидается в радиусе 12.5 км менее чем через минуту\n"
       "1 удар за последние 10 мин, частота не меняется\n"
       "Будьте осторожны! 🌩\uFE0F",
       "⛈\uFE0F Приближается гроза"},
      {"lv", close_and_fast, 12.5,
       "Negaiss 13 km uz dienvidrietumiem no jums, virzās ziemeļaustrumu virzienā ar ātrumu 89 km/h\n"
       "Gaidāms 12.5 km rādiusā pēc nepilnas minūtes\n"
       "1 trieciens pēdējās 10 min, biežums nemainās\n"
       "Esiet drošībā! 🌩\uFE0F",
       "⛈\uFE0F Tuvojas negaiss"},
      {"en", far_and_waning, 10,
       "62 km northwest of you, moving southeast at 95 km/h\n"
       "Expected within 10 km in about 40 min\n"
       "5 strikes in the last 10 min, decreasing\n"
       "Stay safe! 🌩\uFE0F",
       "⛈\uFE0F Storm approaching"},
      {"ru", far_and_waning, 10,
       "Гроза в 62 км к северо-западу от вас, движется на юго-восток со скоростью 95 км/ч\n"
       "Ожидается в радиусе 10 км примерно через 40 мин\n"
       "5 ударов за последние 10 мин, частота снижается\n"
       "Будьте осторожны! 🌩\uFE0F",
       "⛈\uFE0F Приближается гроза"},
      {"lv", far_and_waning, 10,
       "Negaiss 62 km uz ziemeļrietumiem no jums, virzās dienvidaustrumu virzienā ar ātrumu 95 km/h\n"
       "Gaidāms 10 km rādiusā pēc aptuveni 40 min\n"
       "5 triecieni pēdējās 10 min, biežums samazinās\n"
       "Esiet drošībā! 🌩\uFE0F",
       "⛈\uFE0F Tuvojas negaiss"},
      // Any other code, including one in capitals, gets English.
      {"de", from_west, 25,
       "38 km west of you, moving east at 42 km/h\n"
       "Expected within 25 km in about 20 min\n"
       "120 strikes in the last 10 min, increasing\n"
       "Stay safe! 🌩\uFE0F",
       "⛈\uFE0F Storm approaching"},
      {"RU", close_and_fast, 12.5,
       "13 km southwest of you, moving northeast at 89 km/h\n"
       "Expected within 12.5 km in under a minute\n"
       "1 strike in the last 10 min, steady\n"
       "Stay safe! 🌩\uFE0F",
       "⛈\uFE0F Storm approaching"},
      {"", far_and_waning, 10,
       "62 km northwest of you, moving southeast at 95 km/h\n"
       "Expected within 10 km in about 40 min\n"
       "5 strikes in the last 10 min, decreasing\n"
       "Stay safe! 🌩\uFE0F",
       "⛈\uFE0F Storm approaching"},
  };
  for (const auto& c : cases) {
    // Two expectations share this trace, which names the row if either fails. Language and
    // distance together are unique in the table; keep them so when adding a row. The quotes make
    // an empty code visible.
    SCOPED_TRACE(testing::Message() << "'" << c.lang << "' " << c.warning.distance_km << " km");
    const LocalizedMessage message = approach_message(c.lang, c.warning, c.radius_km);
    EXPECT_EQ(message.body, c.body);
    EXPECT_EQ(message.title, c.title);
  }
}

// The noun has to follow the plural rules of each language, and a category without a line of its
// own has to fall back to `other`. Each language also meets all three trends, so its trend words
// are covered here as well.
TEST(ApproachTexts, StrikesAgreeWithTheCount) {
  struct Case {
    const char* lang;
    std::uint32_t strikes;
    RateTrend trend;
    const char* line;
  };
  // In Russian the last digits decide: 1 and 21 take `one`, 2 and 22 take `few`, but 11 and 111
  // take `many` although they end in 1. Latvian 21 is singular again, while English 21 is plural.
  // The largest 32-bit count ends in 95, so it takes `many`; it also shows that the number is
  // printed in full, without grouping or an exponent.
  const Case cases[] = {
      {"en", 1, RateTrend::Increasing, "1 strike in the last 10 min, increasing"},
      {"en", 2, RateTrend::Steady, "2 strikes in the last 10 min, steady"},
      {"en", 21, RateTrend::Decreasing, "21 strikes in the last 10 min, decreasing"},
      {"ru", 1, RateTrend::Increasing, "1 удар за последние 10 мин, частота растёт"},
      {"ru", 2, RateTrend::Steady, "2 удара за последние 10 мин, частота не меняется"},
      {"ru", 5, RateTrend::Decreasing, "5 ударов за последние 10 мин, частота снижается"},
      {"ru", 11, RateTrend::Increasing, "11 ударов за последние 10 мин, частота растёт"},
      {"ru", 21, RateTrend::Steady, "21 удар за последние 10 мин, частота не меняется"},
      {"ru", 22, RateTrend::Decreasing, "22 удара за последние 10 мин, частота снижается"},
      {"ru", 111, RateTrend::Increasing, "111 ударов за последние 10 мин, частота растёт"},
      {"lv", 1, RateTrend::Increasing, "1 trieciens pēdējās 10 min, biežums pieaug"},
      {"lv", 2, RateTrend::Steady, "2 triecieni pēdējās 10 min, biežums nemainās"},
      {"lv", 5, RateTrend::Decreasing, "5 triecieni pēdējās 10 min, biežums samazinās"},
      // Latvian's "zero" category: plural, not singular.
      {"lv", 10, RateTrend::Increasing, "10 triecieni pēdējās 10 min, biežums pieaug"},
      {"lv", 11, RateTrend::Steady, "11 triecieni pēdējās 10 min, biežums nemainās"},
      {"lv", 21, RateTrend::Decreasing, "21 trieciens pēdējās 10 min, biežums samazinās"},
      {"ru", std::numeric_limits<std::uint32_t>::max(), RateTrend::Steady,
       "4294967295 ударов за последние 10 мин, частота не меняется"},
  };
  for (const auto& c : cases) {
    // closest_km and extent_km are left out because approach_message does not read them. The other
    // values are fixed, as they affect only lines that are not compared here.
    const ApproachWarning warning{.distance_km = 38,
                                  .bearing_deg = 270,
                                  .speed_kmh = 42,
                                  .heading_deg = 90,
                                  .eta_s = 1200,
                                  .strikes_10min = c.strikes,
                                  .trend = c.trend};
    EXPECT_EQ(approach_lines(approach_message(c.lang, warning, 25).body, 2, 2), c.line) << c.lang << " " << c.strikes;
  }
}

// A cell coming straight at the user lies in one direction and moves to the
// opposite one, which tells the two forms apart in every row.
TEST(ApproachTexts, DirectionsAroundTheCompass) {
  struct Case {
    const char* lang;
    double bearing_deg;
    double heading_deg;
    const char* line;
  };
  // Neither value is finite, so both take the early return to index 0. Without it, fmod of
  // infinity would give NaN, and converting NaN to an index is undefined.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The edge rows follow the sector arithmetic: 22.4 gives 44.9 / 45, index 0, while 22.5 gives
  // exactly 1, northeast. 337.5 gives exactly 8, which the remainder by 8 turns back into north.
  // -90 becomes 270, and 765 loses two turns to become 45. Adding 360 to -1e-300 rounds to exactly
  // 360, so that row too reaches 8 and needs the remainder to stay inside the array.
  const Case cases[] = {
      {"en", 0, 180, "38 km north of you, moving south at 42 km/h"},
      {"en", 45, 225, "38 km northeast of you, moving southwest at 42 km/h"},
      {"en", 90, 270, "38 km east of you, moving west at 42 km/h"},
      {"en", 135, 315, "38 km southeast of you, moving northwest at 42 km/h"},
      {"en", 180, 0, "38 km south of you, moving north at 42 km/h"},
      {"en", 225, 45, "38 km southwest of you, moving northeast at 42 km/h"},
      {"en", 270, 90, "38 km west of you, moving east at 42 km/h"},
      {"en", 315, 135, "38 km northwest of you, moving southeast at 42 km/h"},
      {"ru", 0, 180, "Гроза в 38 км к северу от вас, движется на юг со скоростью 42 км/ч"},
      {"ru", 45, 225, "Гроза в 38 км к северо-востоку от вас, движется на юго-запад со скоростью 42 км/ч"},
      {"ru", 90, 270, "Гроза в 38 км к востоку от вас, движется на запад со скоростью 42 км/ч"},
      {"ru", 135, 315, "Гроза в 38 км к юго-востоку от вас, движется на северо-запад со скоростью 42 км/ч"},
      {"ru", 180, 0, "Гроза в 38 км к югу от вас, движется на север со скоростью 42 км/ч"},
      {"ru", 225, 45, "Гроза в 38 км к юго-западу от вас, движется на северо-восток со скоростью 42 км/ч"},
      {"ru", 270, 90, "Гроза в 38 км к западу от вас, движется на восток со скоростью 42 км/ч"},
      {"ru", 315, 135, "Гроза в 38 км к северо-западу от вас, движется на юго-восток со скоростью 42 км/ч"},
      {"lv", 0, 180, "Negaiss 38 km uz ziemeļiem no jums, virzās dienvidu virzienā ar ātrumu 42 km/h"},
      {"lv", 45, 225,
       "Negaiss 38 km uz ziemeļaustrumiem no jums, virzās dienvidrietumu virzienā ar ātrumu 42 km/h"},
      {"lv", 90, 270, "Negaiss 38 km uz austrumiem no jums, virzās rietumu virzienā ar ātrumu 42 km/h"},
      {"lv", 135, 315,
       "Negaiss 38 km uz dienvidaustrumiem no jums, virzās ziemeļrietumu virzienā ar ātrumu 42 km/h"},
      {"lv", 180, 0, "Negaiss 38 km uz dienvidiem no jums, virzās ziemeļu virzienā ar ātrumu 42 km/h"},
      {"lv", 225, 45,
       "Negaiss 38 km uz dienvidrietumiem no jums, virzās ziemeļaustrumu virzienā ar ātrumu 42 km/h"},
      {"lv", 270, 90, "Negaiss 38 km uz rietumiem no jums, virzās austrumu virzienā ar ātrumu 42 km/h"},
      {"lv", 315, 135,
       "Negaiss 38 km uz ziemeļrietumiem no jums, virzās dienvidaustrumu virzienā ar ātrumu 42 km/h"},
      // Each point covers the 45 degrees centred on it, its upper edge
      // belonging to the next point.
      {"en", 22.4, 202.4, "38 km north of you, moving south at 42 km/h"},
      {"en", 22.5, 202.5, "38 km northeast of you, moving southwest at 42 km/h"},
      {"en", 337.4, 157.4, "38 km northwest of you, moving southeast at 42 km/h"},
      {"en", 337.5, 157.5, "38 km north of you, moving south at 42 km/h"},
      // Whole turns either way, and a direction that is not a number.
      {"en", 360, -90, "38 km north of you, moving west at 42 km/h"},
      {"en", -45, 765, "38 km northwest of you, moving northeast at 42 km/h"},
      {"en", -1e-300, 359.99, "38 km north of you, moving north at 42 km/h"},
      {"en", nan, inf, "38 km north of you, moving north at 42 km/h"},
  };
  for (const auto& c : cases) {
    // The trend is left out here, since it shows only in the strike line, which this test does not
    // compare.
    const ApproachWarning warning{.distance_km = 38,
                                  .bearing_deg = c.bearing_deg,
                                  .speed_kmh = 42,
                                  .heading_deg = c.heading_deg,
                                  .eta_s = 1200,
                                  .strikes_10min = 5};
    // Several rows expect the same sentence from different angles, so the angles are printed to
    // tell which row failed.
    EXPECT_EQ(approach_lines(approach_message(c.lang, warning, 25).body, 0, 0), c.line)
        << c.lang << " " << c.bearing_deg << "° moving " << c.heading_deg << "°";
  }
}

// Covers the rounding of distance, speed and arrival time on both sides of each limit, with the
// directions held at west and east.
TEST(ApproachTexts, WholeKilometresAndMinutes) {
  struct Case {
    double distance_km;
    double speed_kmh;
    double eta_s;
    double radius_km;
    const char* lines;
  };
  // 38.49 stays 38 and 38.5 becomes 39, as halves round away from zero; 0.2 km and a speed of 0
  // are both lifted to 1. For the arrival, 59.9 s is still under a minute and 60 s is the first to
  // give a number. 89.9 s is 1.498 min and reads as 1, 90 s is 1.5 and reads as 2. NaN fails the
  // comparison with 60 and so takes the sentence without a number.
  const Case cases[] = {
      // A cell that is there and moving never reads as 0 km or 0 km/h.
      {0.2, 0.3, 0, 25, "1 km west of you, moving east at 1 km/h\nExpected within 25 km in under a minute"},
      {1.5, 41.5, 59.9, 25, "2 km west of you, moving east at 42 km/h\nExpected within 25 km in under a minute"},
      {38.49, 41.49, 60, 12.5, "38 km west of you, moving east at 41 km/h\nExpected within 12.5 km in about 1 min"},
      {38.5, 0, 89.9, 0.75, "39 km west of you, moving east at 1 km/h\nExpected within 0.75 km in about 1 min"},
      {150, 120, 90, 25, "150 km west of you, moving east at 120 km/h\nExpected within 25 km in about 2 min"},
      {150, 120, 1799, 25, "150 km west of you, moving east at 120 km/h\nExpected within 25 km in about 30 min"},
      // An arrival that is not a number reads as the nearest one.
      {38, 42, std::numeric_limits<double>::quiet_NaN(), 25,
       "38 km west of you, moving east at 42 km/h\nExpected within 25 km in under a minute"},
  };
  for (const auto& c : cases) {
    const ApproachWarning warning{.distance_km = c.distance_km,
                                  .bearing_deg = 270,
                                  .speed_kmh = c.speed_kmh,
                                  .heading_deg = 90,
                                  .eta_s = c.eta_s,
                                  .strikes_10min = 5};
    EXPECT_EQ(approach_lines(approach_message("en", warning, c.radius_km).body, 0, 1), c.lines)
        << c.distance_km << " km, " << c.speed_kmh << " km/h, " << c.eta_s << " s, radius " << c.radius_km;
  }
}

}  // namespace
}  // namespace stormlark
