#include "storm_texts.hpp"

#include "common/number_format.hpp"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/plurrule.h>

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

struct Texts {
  const char* locale;
  PluralTexts summary;  // strike count, nearest distance
  const char* all_clear_title;
  PluralTexts all_clear_body;  // minutes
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
    .all_clear_body =
        {
            .one = "No lightning in your area for {} minute. The storm has passed.",
            .other = "No lightning in your area for {} minutes. The storm has passed.",
        },
};

// `other` is what a fraction takes: genitive singular, as in "0.5 минуты";
// a strike count never is one, but every table needs its `other`. The
// minutes are an accusative of duration ("уже 1 минуту").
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
    .all_clear_body =
        {
            .one = "Уже {} минуту в вашем районе нет ударов молнии. Гроза прошла.",
            .few = "Уже {} минуты в вашем районе нет ударов молнии. Гроза прошла.",
            .many = "Уже {} минут в вашем районе нет ударов молнии. Гроза прошла.",
            .other = "Уже {} минуты в вашем районе нет ударов молнии. Гроза прошла.",
        },
};

// Latvian puts only numbers ending in 1 (not 11) in the singular; `zero`
// (10, 11 to 19, 20, ...) takes the plural like `other`.
constexpr Texts LATVIAN{
    .locale = "lv",
    .summary =
        {
            .one = "• Kopš pēdējā brīdinājuma: {} trieciens, tuvākais {} km attālumā",
            .other = "• Kopš pēdējā brīdinājuma: {} triecieni, tuvākais {} km attālumā",
        },
    .all_clear_title = "✅ Negaiss ir pārgājis",
    .all_clear_body =
        {
            .one = "Jau {} minūti jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis.",
            .other = "Jau {} minūtes jūsu apkārtnē nav zibens spērienu. Negaiss ir pārgājis.",
        },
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

LocalizedMessage all_clear_message(const std::string& lang, double minutes) {
  const Texts& texts = texts_for(lang);
  const std::string written = common::format_plain(minutes);
  const char* sentence = pick(texts.all_clear_body, category_of(texts, written));
  return {fmt::format(fmt::runtime(sentence), written), texts.all_clear_title};
}

}  // namespace stormlark
