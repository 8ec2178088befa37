/*
 * Pins the exact alert texts, titles and button links that users see in the three languages,
 * comparing whole strings so that a changed space or line break fails. Messages run through a
 * table of cases, while links are compared as JSON with sorted keys. The tests that depend on the
 * weather map's address set its environment variable first and then read it through
 * weather_base_url(), as start-up does.
 */
#include "alert_texts.hpp"

#include "compact_json.hpp"
#include "tests/support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace stormlark {
namespace {

using common::testing::ScopedEnv;

// Sets just the three fields that the message text prints.
StrikeMessage strike(double delay, std::int64_t status, std::int64_t region) {
  StrikeMessage s;
  s.delay = delay;
  s.status = status;
  s.region = region;
  return s;
}

// The inputs of one message, then the body and title expected from them. The cases are filled in
// by position, so the order of the fields matters.
struct MessageCase {
  const char* name;
  std::string lang;
  StrikeMessage strike;
  std::vector<std::string> detectors;
  double distance_km;
  bool show_detectors;
  std::string place;
  std::string body;
  std::string title;
};

// The cases cover the edges of the layout. With no detector lines, or with them switched off, a
// blank line stays where the block would be, because the head ends and the tail begins with a line
// break. Beyond two detectors the rest are counted: five lines give two names and "+3". Distances
// are rounded to two places, so 99.999 becomes 100.00, while a delay of 42.0 prints as 42. The
// place "{x}" shows that braces in a value are not read as a format field.
TEST(AlertTexts, BodyAndTitleForEachLanguage) {
  // Three lines are the fewest that bring out the count line; the Latvian case takes the first two
  // to stay just below it.
  const std::vector<std::string> three{"Riga (LV) 12.3 km", "Tartu (EE) 200.1 km", "Vilnius (LT) 260 km"};
  const MessageCase cases[] = {
      {"english without detectors", "en", strike(42.0, 1, 3), {}, 0, true, "Unknown",
       "• Delay: 42ms\n• Status: 1\n• Region: 3\n• Approximate place: Unknown\n• Distance to you: 0.00 km\n"
       "• Used detectors:\n\nStay safe! 🌩️",
       "⚡ Lightning Strike Detected"},
      {"english with three detectors", "en", strike(1234.5, -2, -7), three, 12.345678, true, "Riga, Latvia",
       "• Delay: 1234.5ms\n• Status: -2\n• Region: -7\n• Approximate place: Riga, Latvia\n"
       "• Distance to you: 12.35 km\n• Used detectors:\n    - Riga (LV) 12.3 km\n    - Tartu (EE) 200.1 km\n"
       "    (+1 others..)\nStay safe! 🌩️",
       "⚡ Lightning Strike Detected"},
      {"russian with three detectors", "ru", strike(42.0, 0, 1), three, 3, true, "Рига",
       "• Задержка: 42мс\n• Статус: 0\n• Регион: 1\n• Примерное место: Рига\n• Расстояние до вас: 3.00 км\n"
       "• Использованные детекторы:\n    - Riga (LV) 12.3 km\n    - Tartu (EE) 200.1 km\n    (+1 других..)\n"
       "Будьте осторожны! 🌩️",
       "⚡ Обнаружен удар молнии"},
      {"latvian with two detectors", "lv", strike(0.25, 2, 4), {three[0], three[1]}, 99.999, true, "Rīga",
       "• Kavēšanās: 0.25ms\n• Statuss: 2\n• Reģions: 4\n• Aptuvenā vieta: Rīga\n• Attālums līdz jums: 100.00 km\n"
       "• Izmantotie detektori:\n    - Riga (LV) 12.3 km\n    - Tartu (EE) 200.1 km\nEsiet drošībā! 🌩️",
       "⚡ Zibens trieciens konstatēts"},
      {"latvian count line", "lv", strike(1, 1, 1), {"a", "b", "c", "d", "e"}, 1, true, "{x}",
       "• Kavēšanās: 1ms\n• Statuss: 1\n• Reģions: 1\n• Aptuvenā vieta: {x}\n• Attālums līdz jums: 1.00 km\n"
       "• Izmantotie detektori:\n    - a\n    - b\n    (+3 pārējie..)\nEsiet drošībā! 🌩️",
       "⚡ Zibens trieciens konstatēts"},
      {"one detector", "en", strike(5, 1, 1), {"only"}, 1, true, "P",
       "• Delay: 5ms\n• Status: 1\n• Region: 1\n• Approximate place: P\n• Distance to you: 1.00 km\n"
       "• Used detectors:\n    - only\nStay safe! 🌩️",
       "⚡ Lightning Strike Detected"},
      {"detectors not shown", "en", strike(5, 1, 1), {"a", "b", "c", "d", "e"}, 1, false, "P",
       "• Delay: 5ms\n• Status: 1\n• Region: 1\n• Approximate place: P\n• Distance to you: 1.00 km\n"
       "• Used detectors:\n\nStay safe! 🌩️",
       "⚡ Lightning Strike Detected"},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, since the checks in this loop share the same lines.
    SCOPED_TRACE(c.name);
    auto message = get_localized_message(c.lang, c.strike, c.detectors, c.distance_km, c.show_detectors, c.place);
    EXPECT_EQ(message.body, c.body);
    EXPECT_EQ(message.title, c.title);
  }
}

// Codes are matched exactly, so "LV" and "ru " fall back to English too; trimming and lower-casing
// are left to alert_language(), which runs before.
TEST(AlertTexts, OtherLanguageCodesGiveEnglish) {
  for (const char* lang : {"fr", "EN", "", "LV", "ru "}) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(get_localized_message(lang, strike(1, 1, 1), {}, 1, false, "P").title, "⚡ Lightning Strike Detected");
    // Button 0 is the map and button 1 the weather page, an order the last test relies on as well.
    EXPECT_EQ(get_localized_action(lang, 0, 0, weather_base_url()).at(0).at("label"), "View in Google Maps (works!)");
  }
}

// The function takes longitude first but the links put latitude first, so the position has two
// clearly different values: swapping them would give 151.20000,-33.90000. Both are padded to five
// decimals. The expected keys stand in alphabetical order, not in the order the code adds them.
TEST(AlertTexts, ActionsLinkThePositionLatitudeFirst) {
  // Must be set before weather_base_url() is called in the loop below.
  ScopedEnv weather("STORMLARK_WEATHER_URL", "https://weather.example/");
  const std::pair<const char*, const char*> expected[] = {
      {"en",
       R"j([{"action":"view","clear":false,"label":"View in Google Maps (works!)","url":"geo:-33.90000,151.20000"},)j"
       R"j({"action":"view","clear":false,"label":"View weather here","url":"https://weather.example/?-33.90000,151.20000,10"}])j"},
      {"ru",
       R"j([{"action":"view","clear":false,"label":"Открыть в Google Maps (работает!)","url":"geo:-33.90000,151.20000"},)j"
       R"j({"action":"view","clear":false,"label":"Посмотреть погоду здесь","url":"https://weather.example/?-33.90000,151.20000,10"}])j"},
      {"lv",
       R"j([{"action":"view","clear":false,"label":"Skatīt Google Maps (strādā!)","url":"geo:-33.90000,151.20000"},)j"
       R"j({"action":"view","clear":false,"label":"Skatīt laikapstākļus šeit","url":"https://weather.example/?-33.90000,151.20000,10"}])j"},
  };
  for (const auto& [lang, json] : expected)
    EXPECT_EQ(to_sorted_compact_json(get_localized_action(lang, 151.2, -33.9, weather_base_url())), json) << lang;
}

TEST(AlertTexts, WeatherSiteDefault) {
  // A null value stands for the variable not being set, so that a value in the developer's own
  // environment cannot change the result.
  ScopedEnv weather("STORMLARK_WEATHER_URL", nullptr);
  EXPECT_EQ(get_localized_action("en", 24.1, 56.95, weather_base_url()).at(1).at("url"), "https://www.windy.com/?56.95000,24.10000,10");
}

}  // namespace
}  // namespace stormlark
