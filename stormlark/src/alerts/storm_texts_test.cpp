/*
 * Pins the exact wording of the storm alerts in three languages by running tables of inputs
 * against literal expected strings. Each test keeps its rows in a local struct and walks them in
 * one loop with non-fatal checks, so a wrong row is reported with its label and the rows after it
 * still run. The tests share no state and can run in any order. They do build on one another in
 * meaning: the plural category decides the noun in the summary line, and that line turns up again
 * inside the summary message and the extended alert bodies. A change of wording therefore touches
 * several tables.
 */
#include "storm_texts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace stormlark {
namespace {

// The rows sit on the edges of the cardinal rules. Russian goes by the last digits: 21 ends in 1
// and is "one", 22 is "few", but 11 and 111 both end in 11 and are "many". Latvian puts 0, 10 and
// the numbers from 11 to 19 under "zero", while 21 is "one" again. The fraction 0.5 is "other" in
// all three languages.
TEST(StormTexts, PluralCategories) {
  struct Case {
    const char* lang;
    // A double, so that fractions can be asked about. 1.0000000000000002 is the next double above
    // 1; formatting it with fewer digits would yield 1 and so the category "one".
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
  // plural_category returns a std::string, so this compares the text and not the address of the
  // literal.
  for (const auto& c : cases) EXPECT_EQ(plural_category(c.lang, c.n), c.category) << c.lang << " " << c.n;
}

// The noun has to follow the plural category of the count. Russian needs three forms: удар for 1
// and 21, удара for 2 and 22, ударов for 5 and 11. Latvian needs two, since "zero" and "other"
// share one: 10 and 2 both take triecieni, 1 and 21 take trieciens. The distance has two decimals
// and a point in all three languages, so 12.345678 reads 12.35 and 0 reads 0.00.
TEST(StormTexts, SummaryLineAgreesWithTheCount) {
  // 18446744073709551615 ends in 15, so Russian takes the "many" form. It also shows that the
  // count stays unsigned up to the printing: as a signed 64-bit number it would read -1.
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* lang;
    std::uint64_t strikes;
    double nearest_km;
    const char* line;
  };
  // Near 10^19 neighbouring doubles are 2048 apart, so 10000000000000000021 would become
  // 10000000000000000000. That ends in 00, and Russian would say ударов instead of удар, Latvian
  // triecieni instead of trieciens. The count must therefore reach the plural rules with its last
  // two digits intact. The "RU" row shows that language codes are matched with their case.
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

// The quiet time is cut down to a whole unit before the noun is chosen: 90 s reads as 1 minute,
// 59999 ms as 59 seconds, and both 500 ms and 0 ms are lifted to 1 second. Russian and Latvian put
// the unit in the accusative, so 1 and 21 give минуту and minūti rather than the dictionary form,
// and a noun table made for the nominative would not do here.
TEST(StormTexts, AllClearNamesItsScope) {
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  using std::chrono::seconds;
  struct Case {
    const char* lang;
    // With no value the text names half_width_deg in degrees instead. The distance is printed
    // without padding, as 25 or 12.5, unlike the fixed two decimals of the summary line.
    std::optional<double> radius_km;
    double half_width_deg;
    // Minutes and seconds convert to this type without loss, so a row can use whichever unit reads
    // best; seconds(60) and minutes(1) are the same input.
    milliseconds quiet;
    const char* body;
    const char* title;
  };
  const Case cases[] = {
      {"en", 25, 0, minutes(30), "No lightning within 25 km for 30 minutes. The storm has passed.", "✅ All clear"},
      {"en", 25, 0, minutes(1), "No lightning within 25 km for 1 minute. The storm has passed.", "✅ All clear"},
      {"en", 25, 0, minutes(21), "No lightning within 25 km for 21 minutes. The storm has passed.", "✅ All clear"},
      {"en", 25, 0, seconds(45), "No lightning within 25 km for 45 seconds. The storm has passed.", "✅ All clear"},
      {"en", 25, 0, seconds(1), "No lightning within 25 km for 1 second. The storm has passed.", "✅ All clear"},
      {"en", 12.5, 0, minutes(2), "No lightning within 12.5 km for 2 minutes. The storm has passed.", "✅ All clear"},
      {"en", std::nullopt, 0.5, minutes(30), "No lightning within 0.5° for 30 minutes. The storm has passed.",
       "✅ All clear"},
      // The radius is what the alerts were sent for, whatever the square.
      {"en", 25, 0.5, minutes(30), "No lightning within 25 km for 30 minutes. The storm has passed.", "✅ All clear"},
      // Rounded down, and seconds only below a whole minute.
      {"en", 25, 0, milliseconds(59'999), "No lightning within 25 km for 59 seconds. The storm has passed.",
       "✅ All clear"},
      {"en", 25, 0, seconds(60), "No lightning within 25 km for 1 minute. The storm has passed.", "✅ All clear"},
      {"en", 25, 0, seconds(90), "No lightning within 25 km for 1 minute. The storm has passed.", "✅ All clear"},
      {"en", 25, 0, milliseconds(1'500), "No lightning within 25 km for 1 second. The storm has passed.",
       "✅ All clear"},
      {"en", 25, 0, milliseconds(500), "No lightning within 25 km for 1 second. The storm has passed.", "✅ All clear"},
      {"en", 25, 0, milliseconds(0), "No lightning within 25 km for 1 second. The storm has passed.", "✅ All clear"},
      {"ru", 25, 0, minutes(30), "Уже 30 минут нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, minutes(1), "Уже 1 минуту нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, minutes(2), "Уже 2 минуты нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, minutes(5), "Уже 5 минут нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, minutes(11), "Уже 11 минут нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, minutes(21), "Уже 21 минуту нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, seconds(1), "Уже 1 секунду нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, seconds(2), "Уже 2 секунды нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, seconds(5), "Уже 5 секунд нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 25, 0, milliseconds(59'999), "Уже 59 секунд нет ударов молнии в радиусе 25 км.", "✅ Гроза прошла"},
      {"ru", 12.5, 0, minutes(3), "Уже 3 минуты нет ударов молнии в радиусе 12.5 км.", "✅ Гроза прошла"},
      {"ru", std::nullopt, 0.5, minutes(30), "Уже 30 минут нет ударов молнии в пределах 0.5° от вас.",
       "✅ Гроза прошла"},
      {"lv", 25, 0, minutes(30), "Jau 30 minūtes 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 25, 0, minutes(1), "Jau 1 minūti 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 25, 0, minutes(21), "Jau 21 minūti 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 25, 0, minutes(10), "Jau 10 minūtes 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 25, 0, minutes(11), "Jau 11 minūtes 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 25, 0, seconds(1), "Jau 1 sekundi 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 25, 0, seconds(45), "Jau 45 sekundes 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 25, 0, seconds(11), "Jau 11 sekundes 25 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", 12.5, 0, minutes(2), "Jau 2 minūtes 12.5 km rādiusā nav zibens triecienu.", "✅ Negaiss ir pārgājis"},
      {"lv", std::nullopt, 0.5, minutes(30), "Jau 30 minūtes 0.5° robežās nav zibens triecienu.",
       "✅ Negaiss ir pārgājis"},
      {"de", 25, 0, minutes(5), "No lightning within 25 km for 5 minutes. The storm has passed.", "✅ All clear"},
      {"RU", std::nullopt, 1, minutes(1), "No lightning within 1° for 1 minute. The storm has passed.", "✅ All clear"},
  };
  for (const auto& c : cases) {
    // Labels both checks below with the row. A row without a radius shows -1 km, a value no row
    // uses as a radius.
    SCOPED_TRACE(testing::Message() << c.lang << " " << c.radius_km.value_or(-1) << " km " << c.half_width_deg
                                    << "° " << c.quiet.count() << " ms");
    // Designated initializers must keep the order in which AllClearScope declares its members, so
    // reordering the struct stops this call from compiling.
    const LocalizedMessage message =
        all_clear_message(c.lang, {.radius_km = c.radius_km, .half_width_deg = c.half_width_deg, .quiet = c.quiet});
    EXPECT_EQ(message.body, c.body);
    EXPECT_EQ(message.title, c.title);
  }
}

// Seconds are divided by 60 and the remainder dropped, with 1 as the floor: 119 s gives 1, 30 s
// and 0 s give 1 as well, and 3659 s gives 60, since nothing larger than minutes is used. Each of
// the three languages is tried with each of the three reasons. The unit is abbreviated, so the
// number needs no plural form.
TEST(StormTexts, LateLineSaysMinutesAndReason) {
  using std::chrono::seconds;
  struct Case {
    const char* lang;
    seconds late;
    LateReason reason;
    const char* line;
  };
  const Case cases[] = {
      {"en", seconds(600), LateReason::ServerAskedToWait, "• Sent 10 min late: the push server asked to wait"},
      {"en", seconds(119), LateReason::TriesFailed, "• Sent 1 min late: earlier tries failed"},
      {"en", seconds(30), LateReason::RateLimit, "• Sent 1 min late: held to the push server's rate limit"},
      {"ru", seconds(30), LateReason::ServerAskedToWait,
       "• Отправлено с опозданием на 1 мин: сервер уведомлений попросил подождать"},
      {"ru", seconds(600), LateReason::TriesFailed,
       "• Отправлено с опозданием на 10 мин: предыдущие попытки не удались"},
      {"ru", seconds(119), LateReason::RateLimit,
       "• Отправлено с опозданием на 1 мин: ограничение частоты сервера уведомлений"},
      {"lv", seconds(119), LateReason::ServerAskedToWait,
       "• Nosūtīts ar 1 min kavēšanos: paziņojumu serveris lūdza pagaidīt"},
      {"lv", seconds(30), LateReason::TriesFailed, "• Nosūtīts ar 1 min kavēšanos: iepriekšējie mēģinājumi neizdevās"},
      {"lv", seconds(600), LateReason::RateLimit,
       "• Nosūtīts ar 10 min kavēšanos: paziņojumu servera ātruma ierobežojums"},
      {"en", seconds(0), LateReason::RateLimit, "• Sent 1 min late: held to the push server's rate limit"},
      {"en", seconds(3'659), LateReason::TriesFailed, "• Sent 60 min late: earlier tries failed"},
      {"fr", seconds(600), LateReason::ServerAskedToWait, "• Sent 10 min late: the push server asked to wait"},
  };
  for (const auto& c : cases) {
    // A scoped enum does not convert to a number by itself, hence the cast; the label shows 0, 1
    // or 2 in the order LateReason declares its values.
    EXPECT_EQ(late_line(c.lang, c.late, c.reason), c.line)
        << c.lang << " " << c.late.count() << " s, reason " << static_cast<int>(c.reason);
  }
}

// The body must be exactly two lines with no break at the end: the summary line, then the closing
// line in the same language. The unknown code "et" has to fall back to English in the title as
// well as in both lines.
TEST(StormTexts, SummaryMessageEndsAsTheAlertsDo) {
  struct Case {
    const char* lang;
    std::uint64_t strikes;
    double nearest_km;
    // The closing emoji is followed by the variation selector U+FE0F, written as an escape because
    // it is invisible. A text without it can look the same and still fail the comparison.
    const char* body;
    const char* title;
  };
  const Case cases[] = {
      {"en", 5, 3.2, "• Since the last alert: 5 strikes, nearest 3.20 km away\nStay safe! 🌩\uFE0F",
       "⚡ Lightning continues nearby"},
      {"ru", 21, 0.5, "• С последнего оповещения: 21 удар, ближайший — в 0.50 км\nБудьте осторожны! 🌩\uFE0F",
       "⚡ Молнии всё ещё рядом"},
      {"lv", 2, 12, "• Kopš pēdējā brīdinājuma: 2 triecieni, tuvākais 12.00 km attālumā\nEsiet drošībā! 🌩\uFE0F",
       "⚡ Zibens joprojām tuvumā"},
      {"et", 1, 3.2, "• Since the last alert: 1 strike, nearest 3.20 km away\nStay safe! 🌩\uFE0F",
       "⚡ Lightning continues nearby"},
  };
  for (const auto& c : cases) {
    const LocalizedMessage message = storm_summary_message(c.lang, c.strikes, c.nearest_km);
    EXPECT_EQ(message.body, c.body) << c.lang;
    EXPECT_EQ(message.title, c.title) << c.lang;
  }
}

// Takes lines straight from summary_line, which carry no line break of their own, so
// with_summary_line has to add the one that separates them from the closing line.
TEST(StormTexts, SummaryLineGoesAboveTheClosingLine) {
  // Bodies as get_localized_message builds them, with and without detectors.
  const std::string english =
      "• Delay: 42ms\n• Status: 1\n• Region: 3\n• Approximate place: Riga\n• Distance to you: 3.20 km\n"
      "• Used detectors:\n    - Riga (LV) 12.3 km\nStay safe! 🌩️";
  // The detector list is empty here and leaves a blank line before the closing one. The summary
  // has to go below that blank line, directly above the closing line, and the blank line stays.
  const std::string russian =
      "• Задержка: 42мс\n• Статус: 0\n• Регион: 1\n• Примерное место: Рига\n• Расстояние до вас: 3.00 км\n"
      "• Использованные детекторы:\n\nБудьте осторожны! 🌩️";
  struct Case {
    const char* name;
    std::string body;
    // Owned strings rather than pointers, because some rows get their line from summary_line, and
    // that temporary is gone before the loop reads the table.
    std::string line;
    std::string result;
  };
  // In "a\nb\nclose\n" the final break is passed over and the one after b marks the spot, so x
  // lands between b and close. "close" has no earlier break, so x goes to the very front. "\n"
  // counts as one empty line with its break, which gives "x\n\n". An empty line to insert must not
  // leave a blank line behind.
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
