#include "args.hpp"

#include "duration_setting.hpp"
#include "evaluation.hpp"
#include "settings_help.hpp"

#include "common/file_text.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace stormlark {

namespace {

constexpr const char* PROGRAM_NAME = "stormlark";
constexpr const char* ABOUT =
    "This project takes the information given by Stormlark, and sends notifications to your "
    "phone/devices at the moment that there's lightning strikes near you.";
constexpr const char* RECOMMENDED_POLICY_HELP =
    "Recommended alert policy for the public ntfy.sh and Nominatim servers:\n"
    "  --radius-km 25 --cooldown 600 --all-clear 30\n"
    "With --cooldown or --all-clear, pushes and place lookups run beside the feed: lookups\n"
    "keep to one a second, with a cache; each language's push is tried again after a 5xx\n"
    "or no answer (after 5, 15 and 45 s), and a 429 or Retry-After pauses every push as\n"
    "asked. With --cooldown, pushes keep to the push budget (STORMLARK_PUSH_BURST,\n"
    "STORMLARK_PUSH_INTERVAL; the defaults match ntfy.sh).";
constexpr const char* EXIT_STATUS_HELP =
    "Exit status: 0 after --help or --version, 2 on a usage error, 1 when start-up fails or\n"
    "standard output cannot be written; otherwise it runs until killed.";

using Values = std::vector<std::string>;

// At most a day: longer would be a typo, not a policy.
constexpr double MAX_ALL_CLEAR_MINUTES = 1440;

common::Result<double> parse_radius_km(std::string_view text) {
  auto value = parse_decimal_double(text);
  if (!value) return value;
  if (!(*value > 0) || !std::isfinite(*value))
    return common::make_error(fmt::format("\"{}\" is not a positive number of kilometres", text));
  return value;
}

common::Result<double> parse_minutes(std::string_view text) {
  auto value = parse_decimal_double(text);
  if (!value) return value;
  if (!(*value > 0) || *value > MAX_ALL_CLEAR_MINUTES)
    return common::make_error(fmt::format("\"{}\" is not a number of minutes above 0 and at most {}", text,
                                          MAX_ALL_CLEAR_MINUTES));
  // Shorter rounds to no time at all, and the all-clear would go out
  // before the strike's own alert.
  if (*value * 60 < 1) return common::make_error(fmt::format("\"{}\" minutes is less than a second", text));
  return value;
}

common::Result<double> parse_approach_range_km(std::string_view text) {
  auto value = parse_decimal_double(text);
  if (!value) return value;
  if (!(*value >= 10 && *value <= 1000))
    return common::make_error(fmt::format("\"{}\" is not a number of kilometres from 10 to 1000", text));
  return value;
}

common::Result<double> parse_approach_horizon(std::string_view text) {
  auto value = parse_decimal_double(text);
  if (!value) return value;
  if (!(*value >= 1 && *value <= 240))
    return common::make_error(fmt::format("\"{}\" is not a number of minutes from 1 to 240", text));
  return value;
}

template <class T>
common::Result<void> store_optional(std::optional<T>& field, const Values& values,
                                    common::Result<T> (*parse)(std::string_view)) {
  if (values.empty()) return {};
  auto value = parse(values.back());
  if (!value) return value.error();
  field = *value;
  return {};
}

common::Result<std::string> utf8_text(std::string_view value) {
  if (!common::is_valid_utf8(value)) return common::make_error("the value is not valid UTF-8");
  return std::string(value);
}

// The last value, read by `parse`; the field keeps its default when the
// option is absent.
template <class T>
common::Result<void> store_last(T& field, const Values& values, common::Result<T> (*parse)(std::string_view)) {
  if (values.empty()) return {};
  auto value = parse(values.back());
  if (!value) return value.error();
  field = std::move(*value);
  return {};
}

// Every occurrence's value, each split at its commas.
common::Result<void> store_pieces(std::vector<std::string>& field, const Values& values) {
  if (values.empty()) return {};
  field.clear();
  for (const std::string& value : values) {
    auto text = utf8_text(value);
    if (!text) return text.error();
    for (std::string& piece : split_at_commas(*text)) field.push_back(std::move(piece));
  }
  return {};
}

enum class OptionKind {
  Value,  // one value per occurrence
  Flag,
  Help,     // prints the help text
  Version,  // prints the version
};

struct OptionDef {
  const char* names;  // CLI11 form: "-a,--center-lat"
  OptionKind kind;
  const char* value_name;  // Value only
  const char* default_text;
  bool required;
  bool keeps_every_value;  // every occurrence's value, not just the last
  const char* help;
  // Puts the option's values (one per occurrence, in order, none when it is
  // absent) into the settings; a refusal's message follows the option's name.
  // Help and version end the parse before this.
  common::Result<void> (*store)(Args& args, const Values& values);
};

// In the order the help lists them.
constexpr std::array<OptionDef, 15> OPTIONS{{
    {"-h,--help", OptionKind::Help, "", "", false, false, "Print this help message and exit", nullptr},
    {"-V,--version", OptionKind::Version, "", "", false, false, "Display program version information and exit",
     nullptr},
    {"-a,--center-lat", OptionKind::Value, "CENTER_LAT", "", true, false, "Latitude of the center of your view",
     [](Args& args, const Values& values) { return store_last(args.center_lat, values, parse_decimal_double); }},
    {"-o,--center-lon", OptionKind::Value, "CENTER_LON", "", true, false, "Longitude of the center of your view",
     [](Args& args, const Values& values) { return store_last(args.center_lon, values, parse_decimal_double); }},
    {"-d,--delta", OptionKind::Value, "DELTA", "1.5", false, false,
     "Delta, also known as radius from the center of your view",
     [](Args& args, const Values& values) { return store_last(args.delta, values, parse_decimal_double); }},
    {"-n,--ntfy", OptionKind::Value, "NTFY_TOPIC", "", true, false, "The topic notifications will be sent to",
     [](Args& args, const Values& values) { return store_last(args.ntfy_topic, values, utf8_text); }},
    {"-f,--detector-fetch", OptionKind::Flag, "", "", false, false, "Views detectors",
     [](Args& args, const Values& values) {
       args.detector_fetch = !values.empty();
       return common::Result<void>();
     }},
    {"--lang", OptionKind::Value, "LANGS", "en", false, true,
     "Notification languages, comma separated (e.g. \"en,lv,ru\")",
     [](Args& args, const Values& values) { return store_pieces(args.langs, values); }},
    {"-p,--priority", OptionKind::Value, "PRIORITY", "3", false, false,
     "Priority in which the Ntfy notifications are sent. Possible values: 5 - max/urgent: Really long "
     "vibration bursts, default notification sound with a pop-over notification. 4 - high: Long "
     "vibration burst, default notification sound with a pop-over notification. 3 - default: Short "
     "default vibration and sound. Default notification behavior. 2 - low: No vibration or sound. "
     "Notification will not visibly show up until notification drawer is pulled down. 1 - min: No "
     "vibration or sound. The notification will be under the fold in \"Other notifications\"",
     [](Args& args, const Values& values) { return store_last(args.priority, values, parse_decimal_int32); }},
    {"--radius-km", OptionKind::Value, "KM", "", false, false,
     "Alert only for strikes within KM kilometres of the centre (great-circle distance). Without "
     "--delta the square grows to hold the whole circle; near longitude 180 the square does not "
     "wrap around and may cut it",
     [](Args& args, const Values& values) { return store_optional(args.radius_km, values, parse_radius_km); }},
    {"--cooldown", OptionKind::Value, "SECONDS", "", false, false,
     "After an alert, push no further strike for SECONDS; when it ends, a summary round tells how "
     "many came since and the nearest. A strike at most 0.8 times as far as the nearest alerted "
     "breaks through, at most every 15 s. Also keeps pushes within the push budget",
     [](Args& args, const Values& values) {
       return store_optional(args.cooldown, values, parse_duration_seconds);
     }},
    {"--all-clear", OptionKind::Value, "MINUTES", "", false, false,
     "Push an all-clear once no strike has come inside for MINUTES (at least a second) while the "
     "feed was connected and delivering frames; strikes not yet told of are summed up before it",
     [](Args& args, const Values& values) {
       return store_optional(args.all_clear_minutes, values, parse_minutes);
     }},
    {"--approach", OptionKind::Flag, "", "", false, false,
     "Warn of storm cells expected within --radius-km (required) inside the horizon: a forecast "
     "from the strikes' motion alone. Turns the alert policy on; a cell is warned of at most once "
     "per --cooldown (600 s without it), and again when expected 5 minutes earlier",
     [](Args& args, const Values& values) {
       args.approach = !values.empty();
       return common::Result<void>();
     }},
    {"--approach-range", OptionKind::Value, "KM", "150", false, false,
     "With --approach: how far around the centre storm cells are followed",
     [](Args& args, const Values& values) {
       return store_last(args.approach_range_km, values, parse_approach_range_km);
     }},
    {"--approach-horizon", OptionKind::Value, "MINUTES", "30", false, false,
     "With --approach: how far ahead a cell's arrival is warned of",
     [](Args& args, const Values& values) {
       return store_last(args.approach_horizon_min, values, parse_approach_horizon);
     }},
}};

std::size_t option_index(std::string_view names) {
  for (std::size_t i = 0; i < OPTIONS.size(); ++i)
    if (names == OPTIONS[i].names) return i;
  return OPTIONS.size();
}

const OptionDef* option_with_letter(char letter) {
  for (const OptionDef& def : OPTIONS)
    if (split_option_names(def.names).letters.find(letter) != std::string::npos) return &def;
  return nullptr;
}

const OptionDef* option_with_long_name(std::string_view name) {
  for (const OptionDef& def : OPTIONS) {
    const std::vector<std::string> long_names = split_option_names(def.names).long_names;
    if (std::find(long_names.begin(), long_names.end(), name) != long_names.end()) return &def;
  }
  return nullptr;
}

bool takes_value(const OptionDef* def) { return def != nullptr && def->kind == OptionKind::Value; }

bool takes_no_value(const OptionDef* def) { return def != nullptr && def->kind != OptionKind::Value; }

CLI::Option* add_to(CLI::App& app, const OptionDef& def) {
  CLI::Option* option = nullptr;
  switch (def.kind) {
    case OptionKind::Help:
      return app.set_help_flag(def.names, def.help);
    case OptionKind::Version:
      return app.set_version_flag(def.names, fmt::format("{} {}", PROGRAM_NAME, PROGRAM_VERSION), def.help);
    case OptionKind::Flag:
      option = app.add_flag(def.names, def.help)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      break;
    case OptionKind::Value:
      // Values are kept as text and converted by the option's store, so the
      // number rules are ours.
      option = app.add_option(def.names, def.help)->type_name(def.value_name)->expected(1);
      if (*def.default_text) option->default_str(def.default_text);
      option->multi_option_policy(def.keeps_every_value ? CLI::MultiOptionPolicy::TakeAll
                                                        : CLI::MultiOptionPolicy::TakeLast);
      break;
  }
  if (def.required) option->required();
  return option;
}

[[noreturn]] void throw_dash_value(const std::string& option, const std::string& value) {
  throw CLI::ValidationError(
      option, fmt::format("the value {} begins with '-'; a negative number is attached to its option, "
                          "as in --center-lat=-33.9 or -a-33.9",
                          value));
}

// CLI11 takes the argument after a value option whatever it looks like (so
// `-n --lang` would make "--lang" the topic), and drops an empty attached long
// value (`--lang=`) to take the next argument instead. This pass walks the
// arguments the way CLI11 splits them, refuses separate values that begin
// with "-", and hands CLI11 every attached long value as a separate argument,
// which it then takes verbatim, empty or not. Flags take no value at all.
std::vector<std::string> separate_option_values(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token == "--") {
      out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.end());
      break;
    }
    const bool has_next = i + 1 < tokens.size();
    if (token.size() > 2 && token.starts_with("--")) {
      auto eq = token.find('=');
      std::string name = token.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionDef* def = option_with_long_name(name);
      if (takes_no_value(def) && eq != std::string::npos) {
        // CLI11 would read "--detector-fetch=false" as a count of one.
        throw CLI::ValidationError("--" + name, "takes no value");
      } else if (!takes_value(def)) {
        out.push_back(token);
      } else if (eq != std::string::npos) {
        out.push_back("--" + name);
        out.push_back(token.substr(eq + 1));
      } else {
        out.push_back(token);
        if (has_next) {
          if (tokens[i + 1].starts_with("-")) throw_dash_value(token, tokens[i + 1]);
          out.push_back(tokens[++i]);
        }
      }
      continue;
    }
    out.push_back(token);
    if (token.size() > 1 && token[0] == '-' && token[1] != '-') {
      // A cluster of short letters: flags, then at most one value option,
      // whose value is the rest of the cluster or else the next argument.
      for (std::size_t k = 1; k < token.size(); ++k) {
        const char letter = token[k];
        const OptionDef* def = option_with_letter(letter);
        if (takes_no_value(def)) continue;
        if (takes_value(def) && k + 1 == token.size() && has_next) {
          if (tokens[i + 1].starts_with("-")) throw_dash_value(std::string("-") + letter, tokens[i + 1]);
          out.push_back(tokens[++i]);
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace

common::Result<double> parse_decimal_double(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+') && !body.substr(1).starts_with('-')) body.remove_prefix(1);
  auto refuse = [&] { return common::make_error(fmt::format("\"{}\" is not a decimal number", text)); };
  // from_chars would also take "nan(...)"; only the bare words are numbers here.
  if (body.empty() || body.find('(') != std::string_view::npos) return refuse();
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return refuse();
  if (ec == std::errc::result_out_of_range) {
    // Valid decimal text beyond the double range: strtod rounds it to
    // infinity or to zero (the locale is never changed, so "." is the point).
    std::string copy(body);
    errno = 0;
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc()) return refuse();
  return value;
}

common::Result<std::int32_t> parse_decimal_int32(std::string_view text) {
  std::string_view body = text;
  if (body.starts_with('+') && !body.substr(1).starts_with('-')) body.remove_prefix(1);
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, 10);
  if (ec == std::errc::result_out_of_range && end == body.data() + body.size())
    return common::make_error(fmt::format("\"{}\" is outside the 32-bit integer range", text));
  if (body.empty() || ec != std::errc() || end != body.data() + body.size())
    return common::make_error(fmt::format("\"{}\" is not a decimal integer", text));
  return value;
}

std::vector<std::string> split_at_commas(std::string_view text) {
  std::vector<std::string> pieces;
  for (;;) {
    auto comma = text.find(',');
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

OptionNames split_option_names(std::string_view names) {
  OptionNames split;
  for (const std::string& name : split_at_commas(names)) {
    if (name.size() > 2 && name.starts_with("--")) {
      split.long_names.push_back(name.substr(2));
    } else if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
      split.letters += name[1];
    }
  }
  return split;
}

WatchedArea watched_area(const Args& args) {
  return {args.center_lat, args.center_lon, args.delta, args.radius_km, args.delta_from_radius};
}

CommandLine parse_args(int argc, const char* const* argv) {
  CLI::App app{ABOUT, PROGRAM_NAME};
  app.footer([] {
    return deployment_settings_help() + "\n" + RECOMMENDED_POLICY_HELP + "\n\n" + EXIT_STATUS_HELP;
  });
  std::array<CLI::Option*, OPTIONS.size()> options{};
  for (std::size_t i = 0; i < OPTIONS.size(); ++i) options[i] = add_to(app, OPTIONS[i]);

  try {
    std::vector<std::string> tokens(argv + std::min(argc, 1), argv + argc);
    tokens = separate_option_values(tokens);
    std::reverse(tokens.begin(), tokens.end());  // CLI11 consumes from the back
    app.parse(tokens);

    Args args;
    for (std::size_t i = 0; i < OPTIONS.size(); ++i) {
      if (OPTIONS[i].store == nullptr) continue;
      if (auto stored = OPTIONS[i].store(args, options[i]->results()); !stored)
        throw CLI::ValidationError(options[i]->get_name(), stored.error().message);
    }
    // The warnings say when a cell is expected within the radius.
    if (args.approach && !args.radius_km)
      throw CLI::ValidationError("--approach", "needs --radius-km, the radius it warns of");
    // A radius alone must not be cut by the default square.
    if (args.radius_km && options[option_index("-d,--delta")]->results().empty()) {
      args.delta = covering_delta(args.center_lat, *args.radius_km);
      args.delta_from_radius = true;
    }
    return args;
  } catch (const CLI::ParseError& e) {
    // CLI11 writes help, version and its error messages; what it writes is
    // handed back as text.
    std::ostringstream out;
    std::ostringstream err;
    if (app.exit(e, out, err) == 0) return PrintAndExit{out.str()};
    return UsageError{err.str()};
  }
}

std::optional<std::string> circle_cut_warning(const Args& args) {
  if (!args.radius_km || args.delta >= covering_delta(args.center_lat, *args.radius_km)) return std::nullopt;
  return fmt::format(
      "stormlark: warning: --delta {} cuts the --radius-km {} circle: strikes inside the circle but outside the "
      "square are never reported\n",
      args.delta, *args.radius_km);
}

}  // namespace stormlark
