#include "alert_texts.hpp"

#include "deployment_settings.hpp"

#include "common/number_format.hpp"

#include <boost/json/object.hpp>

#include <fmt/format.h>

namespace stormlark {

namespace {

struct Texts {
  const char* title;
  // Body lines up to the detector block, then the closing line, with the
  // values' places marked {}.
  const char* body_head;  // delay, status, region, place, distance
  const char* body_tail;
  const char* others;  // count line for detectors beyond the first two
  const char* map_label;
  const char* weather_label;
};

// The texts are UTF-8, as the compiler reads this file. U+FE0F, the invisible
// selector that asks for the emoji form of the cloud, stays an escape.
constexpr Texts ENGLISH{
    "⚡ Lightning Strike Detected",
    "• Delay: {}ms\n• Status: {}\n• Region: {}\n• Approximate place: {}\n"
    "• Distance to you: {} km\n• Used detectors:\n",
    "\nStay safe! 🌩\uFE0F",
    "    (+{} others..)",
    "View in Google Maps (works!)",
    "View weather here",
};

constexpr Texts RUSSIAN{
    "⚡ Обнаружен удар молнии",
    "• Задержка: {}мс\n• Статус: {}\n• Регион: {}\n• Примерное место: {}\n"
    "• Расстояние до вас: {} км\n• Использованные детекторы:\n",
    "\nБудьте осторожны! 🌩\uFE0F",
    "    (+{} других..)",
    "Открыть в Google Maps (работает!)",
    "Посмотреть погоду здесь",
};

constexpr Texts LATVIAN{
    "⚡ Zibens trieciens konstatēts",
    "• Kavēšanās: {}ms\n• Statuss: {}\n• Reģions: {}\n"
    "• Aptuvenā vieta: {}\n• Attālums līdz jums: {} km\n"
    "• Izmantotie detektori:\n",
    "\nEsiet drošībā! 🌩\uFE0F",
    "    (+{} pārējie..)",
    "Skatīt Google Maps (strādā!)",
    "Skatīt laikapstākļus šeit",
};

const Texts& texts_for(const std::string& lang) {
  if (lang == "lv") return LATVIAN;
  if (lang == "ru") return RUSSIAN;
  return ENGLISH;
}

std::string detector_block(const Texts& texts, const std::vector<std::string>& lines, bool show_detectors) {
  if (!show_detectors || lines.empty()) return {};
  std::string block = "    - " + lines[0];
  if (lines.size() >= 2) block += "\n    - " + lines[1];
  // Two appends: `"\n" + <temporary string>` draws a false -Wrestrict from
  // g++ 12 at -O3 (libstdc++'s inlined insert).
  if (lines.size() > 2) {
    block += '\n';
    block += fmt::format(fmt::runtime(texts.others), lines.size() - 2);
  }
  return block;
}

boost::json::object view_action(const char* label, std::string url) {
  return {{"action", "view"}, {"label", label}, {"url", std::move(url)}, {"clear", false}};
}

}  // namespace

LocalizedMessage get_localized_message(const std::string& lang, const StrikeMessage& strike,
                                       const std::vector<std::string>& used_detector_lines,
                                       double distance_km, bool show_detectors, const std::string& place) {
  const Texts& texts = texts_for(lang);
  std::string body = fmt::format(fmt::runtime(texts.body_head), common::format_plain(strike.delay), strike.status,
                                 strike.region, place, common::format_fixed(distance_km, 2));
  body += detector_block(texts, used_detector_lines, show_detectors);
  body += texts.body_tail;
  return {std::move(body), texts.title};
}

std::string weather_base_url() { return value_or_default(Setting::WeatherUrl); }

boost::json::array get_localized_action(const std::string& lang, double strike_lon, double strike_lat,
                                        const std::string& weather_url) {
  const Texts& texts = texts_for(lang);
  std::string lat = common::format_fixed(strike_lat, 5);
  std::string lon = common::format_fixed(strike_lon, 5);
  return {view_action(texts.map_label, "geo:" + lat + "," + lon),
          view_action(texts.weather_label, weather_url + "?" + lat + "," + lon + ",10")};
}

}  // namespace stormlark
