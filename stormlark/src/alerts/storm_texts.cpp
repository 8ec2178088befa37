#include "storm_texts.hpp"

#include "common/number_format.hpp"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace stormlark {

namespace {

// Whole sentences, one per plural category, so that the noun and whatever
// agrees with it change together. A category left out reads as `other`.
struct PluralTexts {
  const char* zero = nullptr;
  const char* one = nullptr;
  const char* two = nullptr;
  const char* few = nullptr;
  const char* many = nullptr;
  const char* other;
};

// The reasons a round went out late, each completing the late line.
struct LateReasons {
  const char* server_asked_to_wait;
  const char* tries_failed;
  const char* rate_limit;
};

struct Texts {
  const char* locale;
  PluralTexts summary;  // strike count, nearest distance
  const char* all_clear_title;
  // {count} quiet minutes or seconds and {where}, the place the all-clear
  // covers: one of the two phrases below, whichever the area has. The
  // phrases are set apart from the sentence because each language puts
  // them elsewhere in it.
  PluralTexts all_clear_minutes;
  PluralTexts all_clear_seconds;
  const char* within_radius;   // radius in km
  const char* within_degrees;  // half-width in degrees
  // Whole minutes late, then the reason. "min" is an abbreviation in every
  // language, so the count needs no plural forms.
  const char* late_line;
  LateReasons late_reasons;
  const char* summary_title;
  // The closing line of the strike alerts (alert_texts.cpp), so that the
  // summary round ends as every alert does. U+FE0F, the selector that asks
  // for the emoji form of the cloud, stays an escape.
  const char* closing;
};

// The texts are UTF-8, as the compiler reads this file.
constexpr Texts ENGLISH{
    .locale = "en",
    .summary =
        {
            .one = "• Since the last alert: {} strike, nearest {} km away",
            .other = "• Since the last alert: {} strikes, nearest {} km away",
        },
    .all_clear_title = "✅ All clear",
    .all_clear_minutes =
        {
            .one = "No lightning {where} for {count} minute. The storm has passed.",
            .other = "No lightning {where} for {count} minutes. The storm has passed.",
        },
    .all_clear_seconds =
        {
            .one = "No lightning {where} for {count} second. The storm has passed.",
            .other = "No lightning {where} for {count} seconds. The storm has passed.",
        },
    .within_radius = "within {} km",
    .within_degrees = "within {}°",
    .late_line = "• Sent {} min late: {}",
    .late_reasons =
        {
            .server_asked_to_wait = "the push server asked to wait",
            .tries_failed = "earlier tries failed",
            .rate_limit = "held to the push server's rate limit",
        },
    .summary_title = "⚡ Lightning continues nearby",
    .closing = "Stay safe! 🌩\uFE0F",
};

// `other` is what a fraction takes: genitive singular, as in "0.5 удара";
// neither a strike count nor a quiet time in whole units ever is one, but
// every table needs its `other`. The quiet time is an accusative of
// duration ("уже 1 минуту"). Unlike the English body, this one does not end
// by repeating the title, which the notification shows right above it.
constexpr Texts RUSSIAN{
    .locale = "ru",
    .summary =
        {
            .one = "• С последнего оповещения: {} удар, ближайший — в {} км",
            .few = "• С последнего оповещения: {} удара, ближайший — в {} км",
            .many = "• С последнего оповещения: {} ударов, ближайший — в {} км",
            .other = "• С последнего оповещения: {} удара, ближайший — в {} км",
        },
    .all_clear_title = "✅ Гроза прошла",
    .all_clear_minutes =
        {
            .one = "Уже {count} минуту нет ударов молнии {where}.",
            .few = "Уже {count} минуты нет ударов молнии {where}.",
            .many = "Уже {count} минут нет ударов молнии {where}.",
            .other = "Уже {count} минуты нет ударов молнии {where}.",
        },
    .all_clear_seconds =
        {
            .one = "Уже {count} секунду нет ударов молнии {where}.",
            .few = "Уже {count} секунды нет ударов молнии {where}.",
            .many = "Уже {count} секунд нет ударов молнии {where}.",
            .other = "Уже {count} секунды нет ударов молнии {where}.",
        },
    .within_radius = "в радиусе {} км",
    .within_degrees = "в пределах {}° от вас",
    .late_line = "• Отправлено с опозданием на {} мин: {}",
    .late_reasons =
        {
            .server_asked_to_wait = "сервер уведомлений попросил подождать",
            .tries_failed = "предыдущие попытки не удались",
            .rate_limit = "ограничение частоты сервера уведомлений",
        },
    .summary_title = "⚡ Молнии всё ещё рядом",
    .closing = "Будьте осторожны! 🌩\uFE0F",
};

// Latvian puts only numbers ending in 1 (not 11) in the singular; `zero`
// (10, 11 to 19, 20, ...) takes the plural like `other`. The quiet time is
// an accusative of duration ("jau 1 minūti"); as in Russian, the body does not
// repeat the title.
constexpr Texts LATVIAN{
    .locale = "lv",
    .summary =
        {
            .one = "• Kopš pēdējā brīdinājuma: {} trieciens, tuvākais {} km attālumā",
            .other = "• Kopš pēdējā brīdinājuma: {} triecieni, tuvākais {} km attālumā",
        },
    .all_clear_title = "✅ Negaiss ir pārgājis",
    .all_clear_minutes =
        {
            .one = "Jau {count} minūti {where} nav zibens triecienu.",
            .other = "Jau {count} minūtes {where} nav zibens triecienu.",
        },
    .all_clear_seconds =
        {
            .one = "Jau {count} sekundi {where} nav zibens triecienu.",
            .other = "Jau {count} sekundes {where} nav zibens triecienu.",
        },
    .within_radius = "{} km rādiusā",
    .within_degrees = "{}° robežās",
    .late_line = "• Nosūtīts ar {} min kavēšanos: {}",
    .late_reasons =
        {
            .server_asked_to_wait = "paziņojumu serveris lūdza pagaidīt",
            .tries_failed = "iepriekšējie mēģinājumi neizdevās",
            .rate_limit = "paziņojumu servera ātruma ierobežojums",
        },
    .summary_title = "⚡ Zibens joprojām tuvumā",
    .closing = "Esiet drošībā! 🌩\uFE0F",
};

const Texts& texts_for(const std::string& lang) {
  if (lang == "lv") return LATVIAN;
  if (lang == "ru") return RUSSIAN;
  return ENGLISH;
}

const char* pick(const PluralTexts& texts, std::string_view category) {
  const char* chosen = nullptr;
  if (category == "zero") chosen = texts.zero;
  if (category == "one") chosen = texts.one;
  if (category == "two") chosen = texts.two;
  if (category == "few") chosen = texts.few;
  if (category == "many") chosen = texts.many;
  return chosen != nullptr ? chosen : texts.other;
}

// The rules and the formatter are built once and then only read, which ICU
// allows from any number of threads.
struct Classifier {
  std::unique_ptr<const icu::PluralRules> rules;
  icu::number::LocalizedNumberFormatter formatter;
};

Classifier make_classifier(const char* locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<const icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale(locale), status));
  if (U_FAILURE(status)) rules.reset();
  // Unlimited precision: the default formatter rounds to six decimals, and
  // "1.0000000000000002 minutes" must not be classed as the 1 it rounds to.
  return {std::move(rules), icu::number::NumberFormatter::withLocale(icu::Locale(locale))
                                .precision(icu::number::Precision::unlimited())};
}

const Classifier& classifier_for(const Texts& texts) {
  static const Classifier english = make_classifier(ENGLISH.locale);
  static const Classifier russian = make_classifier(RUSSIAN.locale);
  static const Classifier latvian = make_classifier(LATVIAN.locale);
  if (&texts == &LATVIAN) return latvian;
  if (&texts == &RUSSIAN) return russian;
  return english;
}

// The category of the number as written in `decimal`. ICU's select(double)
// would see the double rounded to 15 digits, which puts a 1.0000000000000002
// that the alert prints in full among the ones; the written digits are what
// the reader sees and what the noun has to agree with.
std::string category_of(const Texts& texts, const std::string& decimal) {
  const Classifier& classifier = classifier_for(texts);
  if (!classifier.rules) return "other";
  UErrorCode status = U_ZERO_ERROR;
  icu::number::FormattedNumber number = classifier.formatter.formatDecimal(decimal, status);
  if (U_FAILURE(status)) return "other";  // NaN and the infinities
  icu::UnicodeString keyword = classifier.rules->select(number, status);
  if (U_FAILURE(status)) return "other";
  std::string category;
  keyword.toUTF8String(category);
  return category;
}

// ICU reads the integer digits of a number through a double, which holds
// every integer up to 2^53 but loses the last digits of larger ones, the very
// digits the rules look at (n % 10, n % 100). A larger count is classed as a
// large number that ends in the same six digits.
std::uint64_t plural_stand_in(std::uint64_t count) {
  constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;
  constexpr std::uint64_t block = 1'000'000;
  if (count <= exact_limit) return count;
  return (exact_limit / block - 1) * block + count % block;
}

}  // namespace

std::string plural_category(const std::string& lang, double n) {
  return category_of(texts_for(lang), common::format_plain(n));
}

std::string summary_line(const std::string& lang, std::uint64_t strikes, double nearest_km) {
  const Texts& texts = texts_for(lang);
  const char* sentence = pick(texts.summary, category_of(texts, std::to_string(plural_stand_in(strikes))));
  return fmt::format(fmt::runtime(sentence), strikes, common::format_fixed(nearest_km, 2));
}

std::string with_summary_line(const std::string& body, const std::string& line) {
  if (line.empty()) return body;
  if (body.empty()) return line;
  const std::size_t last_line_end = body.back() == '\n' ? body.size() - 1 : body.size();
  const std::size_t last_break = last_line_end == 0 ? std::string::npos : body.rfind('\n', last_line_end - 1);
  if (last_break == std::string::npos) return line + '\n' + body;
  std::string out = body;
  out.insert(last_break + 1, line + '\n');
  return out;
}

LocalizedMessage all_clear_message(const std::string& lang, const AllClearScope& scope) {
  const Texts& texts = texts_for(lang);
  const std::string where =
      scope.radius_km ? fmt::format(fmt::runtime(texts.within_radius), common::format_plain(*scope.radius_km))
                      : fmt::format(fmt::runtime(texts.within_degrees), common::format_plain(scope.half_width_deg));
  // Rounded down, so that the alert never claims more quiet than there was.
  // A quiet under a second cannot happen, but if it ever did, "0 seconds"
  // would read as no quiet at all.
  using std::chrono::floor;
  const bool in_minutes = scope.quiet >= std::chrono::minutes(1);
  const std::int64_t count = in_minutes ? floor<std::chrono::minutes>(scope.quiet).count()
                                        : std::max<std::int64_t>(1, floor<std::chrono::seconds>(scope.quiet).count());
  const char* sentence =
      pick(in_minutes ? texts.all_clear_minutes : texts.all_clear_seconds, category_of(texts, std::to_string(count)));
  return {fmt::format(fmt::runtime(sentence), fmt::arg("count", count), fmt::arg("where", where)),
          texts.all_clear_title};
}

std::string late_line(const std::string& lang, std::chrono::seconds late, LateReason reason) {
  const Texts& texts = texts_for(lang);
  const char* why = texts.late_reasons.rate_limit;
  switch (reason) {
    case LateReason::ServerAskedToWait:
      why = texts.late_reasons.server_asked_to_wait;
      break;
    case LateReason::TriesFailed:
      why = texts.late_reasons.tries_failed;
      break;
    case LateReason::RateLimit:
      why = texts.late_reasons.rate_limit;
      break;
  }
  // The line goes only on a round that was late, which "0 min late" would
  // deny.
  const std::int64_t minutes = std::max<std::int64_t>(1, std::chrono::floor<std::chrono::minutes>(late).count());
  return fmt::format(fmt::runtime(texts.late_line), minutes, why);
}

LocalizedMessage storm_summary_message(const std::string& lang, std::uint64_t strikes, double nearest_km) {
  const Texts& texts = texts_for(lang);
  return {summary_line(lang, strikes, nearest_km) + '\n' + texts.closing, texts.summary_title};
}

}  // namespace stormlark
