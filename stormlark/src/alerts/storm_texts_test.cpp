#include "storm_texts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace stormlark {
namespace {

TEST(StormTexts, PluralCategories) {
  struct Case {
    const char* lang;
    double n;
    const char* category;
  };
  const Case cases[] = {
      {"en", 1, "one"},
      {"en", 2, "other"},
      {"en", 0.5, "other"},
      // Prints in full, so it must not pass for the 1 it is closest to.
      {"en", 1.0000000000000002, "other"},
      {"ru", 1, "one"},
      {"ru", 2, "few"},
      {"ru", 5, "many"},
      {"ru", 11, "many"},
      {"ru", 21, "one"},
      {"ru", 22, "few"},
      {"ru", 25, "many"},
      {"ru", 111, "many"},
      {"ru", 0.5, "other"},
      {"lv", 0, "zero"},
      {"lv", 1, "one"},
      {"lv", 10, "zero"},
      {"lv", 11, "zero"},
      {"lv", 19, "zero"},
      {"lv", 21, "one"},
      {"lv", 0.5, "other"},
      // French would say "one" to 0.
      {"fr", 0, "other"},
      {"", 1, "one"},
  };
  for (const auto& c : cases) EXPECT_EQ(plural_category(c.lang, c.n), c.category) << c.lang << " " << c.n;
}

TEST(StormTexts, SummaryLineAgreesWithTheCount) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* lang;
    std::uint64_t strikes;
    double nearest_km;
    const char* line;
  };
  const Case cases[] = {
      {"en", 1, 3.2, "• Since the last alert: 1 strike, nearest 3.20 km away"},
      {"en", 2, 0, "• Since the last alert: 2 strikes, nearest 0.00 km away"},
      {"en", 21, 12.345678, "• Since the last alert: 21 strikes, nearest 12.35 km away"},
      {"ru", 1, 3.2, "• С последнего оповещения: 1 удар, ближайший — в 3.20 км"},
      {"ru", 2, 3.2, "• С последнего оповещения: 2 удара, ближайший — в 3.20 км"},
      {"ru", 5, 3.2, "• С последнего оповещения: 5 ударов, ближайший — в 3.20 км"},
      {"ru", 11, 3.2, "• С последнего оповещения: 11 ударов, ближайший — в 3.20 км"},
      {"ru", 21, 3.2, "• С последнего оповещения: 21 удар, ближайший — в 3.20 км"},
      {"ru", 22, 3.2, "• С последнего оповещения: 22 удара, ближайший — в 3.20 км"},
      {"lv", 1, 3.2, "• Kopš pēdējā brīdinājuma: 1 trieciens, tuvākais 3.20 km attālumā"},
      {"lv", 2, 3.2, "• Kopš pēdējā brīdinājuma: 2 triecieni, tuvākais 3.20 km attālumā"},
      {"lv", 10, 3.2, "• Kopš pēdējā brīdinājuma: 10 triecieni, tuvākais 3.20 km attālumā"},
      {"lv", 11, 3.2, "• Kopš pēdējā brīdinājuma: 11 triecieni, tuvākais 3.20 km attālumā"},
      {"lv", 21, 3.2, "• Kopš pēdējā brīdinājuma: 21 trieciens, tuvākais 3.20 km attālumā"},
      // Past 2^53 a double no longer holds the last digits the rules read.
      {"ru", 10'000'000'000'000'000'021u, 1, "• С последнего оповещения: 10000000000000000021 удар, ближайший — в 1.00 км"},
      {"ru", max, 1, "• С последнего оповещения: 18446744073709551615 ударов, ближайший — в 1.00 км"},
      {"lv", 10'000'000'000'000'000'021u, 1,
       "• Kopš pēdējā brīdinājuma: 10000000000000000021 trieciens, tuvākais 1.00 km attālumā"},
      {"lv", 10'000'000'000'000'000'011u, 1,
       "• Kopš pēdējā brīdinājuma: 10000000000000000011 triecieni, tuvākais 1.00 km attālumā"},
      {"fr", 1, 3.2, "• Since the last alert: 1 strike, nearest 3.20 km away"},
      {"RU", 5, 3.2, "• Since the last alert: 5 strikes, nearest 3.20 km away"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_line(c.lang, c.strikes, c.nearest_km), c.line) << c.lang << " " << c.strikes;
}

TEST(StormTexts, AllClearAgreesWithTheMinutes) {
  struct Case {
    const char* lang;
    double minutes;
    const char* body;
  };
  const Case cases[] = {
      {"en", 1, "No lightning in your area for 1 minute. The storm has passed."},
      {"en", 2, "No lightning in your area for 2 minutes. The storm has passed."},
      {"en", 0.5, "No lightning in your area for 0.5 minutes. The storm has passed."},
      {"en", 1.0000000000000002, "No lightning in your area for 1.0000000000000002 minutes. The storm has passed."},
      {"ru", 1, "Уже 1 минуту в вашем районе нет ударов молнии. Гроза прошла."},
      {"ru", 2, "Уже 2 минуты в вашем районе нет ударов молнии. Гроза прошла."},
      {"ru", 5, "Уже 5 минут в вашем районе нет ударов молнии. Гроза прошла."},
      {"ru", 11, "Уже 11 минут в вашем районе нет ударов молнии. Гроза прошла."},
      {"ru", 21, "Уже 21 минуту в вашем районе нет ударов молнии. Гроза прошла."},
      {"ru", 0.5, "Уже 0.5 минуты в вашем районе нет ударов молнии. Гроза прошла."},
      {"lv", 1, "Jau 1 minūti jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis."},
      {"lv", 2, "Jau 2 minūtes jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis."},
      {"lv", 10, "Jau 10 minūtes jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis."},
      {"lv", 11, "Jau 11 minūtes jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis."},
      {"lv", 21, "Jau 21 minūti jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis."},
      {"lv", 0.5, "Jau 0.5 minūtes jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis."},
      {"de", 1, "No lightning in your area for 1 minute. The storm has passed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lang << " " << c.minutes);
    EXPECT_EQ(all_clear_message(c.lang, c.minutes).body, c.body);
  }

  const std::pair<const char*, const char*> titles[] = {
      {"en", "✅ All clear"}, {"ru", "✅ Гроза прошла"}, {"lv", "✅ Negaiss ir pārgājis"}, {"xx", "✅ All clear"}};
  for (const auto& [lang, title] : titles) EXPECT_EQ(all_clear_message(lang, 10).title, title) << lang;
}

TEST(StormTexts, SummaryLineGoesAboveTheClosingLine) {
  // Bodies as get_localized_message builds them, with and without detectors.
  const std::string english =
      "• Delay: 42ms\n• Status: 1\n• Region: 3\n• Approximate place: Riga\n• Distance to you: 3.20 km\n"
      "• Used detectors:\n    - Riga (LV) 12.3 km\nStay safe! 🌩️";
  const std::string russian =
      "• Задержка: 42мс\n• Статус: 0\n• Регион: 1\n• Примерное место: Рига\n• Расстояние до вас: 3.00 км\n"
      "• Использованные детекторы:\n\nБудьте осторожны! 🌩️";
  struct Case {
    const char* name;
    std::string body;
    std::string line;
    std::string result;
  };
  const Case cases[] = {
      {"alert with detectors, language unknown", english, summary_line("et", 5, 3.2),
       "• Delay: 42ms\n• Status: 1\n• Region: 3\n• Approximate place: Riga\n• Distance to you: 3.20 km\n"
       "• Used detectors:\n    - Riga (LV) 12.3 km\n• Since the last alert: 5 strikes, nearest 3.20 km away\n"
       "Stay safe! 🌩️"},
      {"alert without detectors", russian, summary_line("ru", 2, 3),
       "• Задержка: 42мс\n• Статус: 0\n• Регион: 1\n• Примерное место: Рига\n• Расстояние до вас: 3.00 км\n"
       "• Использованные детекторы:\n\n• С последнего оповещения: 2 удара, ближайший — в 3.00 км\n"
       "Будьте осторожны! 🌩️"},
      {"break at the end", "a\nb\nclose\n", "x", "a\nb\nx\nclose\n"},
      {"single line", "close", "x", "x\nclose"},
      {"single line with its break", "close\n", "x", "x\nclose\n"},
      {"line break alone", "\n", "x", "x\n\n"},
      {"empty body", "", "x", "x"},
      {"empty line", "a\nclose", "", "a\nclose"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_summary_line(c.body, c.line), c.result) << c.name;
}

}  // namespace
}  // namespace stormlark
