#include "cargo_config.hpp"

#include "common/file_text.hpp"
#include "quoted_path.hpp"

#include <cstdlib>
#include <filesystem>

namespace releaser {

namespace {

std::string_view trimmed(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// A dotted key with its parts trimmed and unquoted: ` "build" . target ` is
// "build.target".
std::string normal_key(std::string_view key) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto dot = key.find('.', start);
    std::string_view part = trimmed(key.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (part.size() >= 2 && (part.front() == '"' || part.front() == '\'') && part.back() == part.front())
      part = part.substr(1, part.size() - 2);
    if (!out.empty() || start > 0) out += '.';
    out += part;
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Where an unquoted '=' or `stop` character first stands, skipping quoted text.
std::size_t find_unquoted(std::string_view text, std::string_view stops) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (stops.find(c) != std::string_view::npos) {
      return i;
    }
  }
  return std::string_view::npos;
}

// A value as written: a string's content, else the text up to a comment (or
// to `stops`, inside an inline table).
std::string value_text(std::string_view text, std::string_view stops = "#") {
  text = trimmed(text);
  if (!text.empty() && (text.front() == '"' || text.front() == '\'')) {
    auto close = text.find(text.front(), 1);
    if (close != std::string_view::npos) return std::string(text.substr(1, close - 1));
  }
  return std::string(trimmed(text.substr(0, find_unquoted(text, stops))));
}

// The target key of an inline table's text ("{ target = "x", jobs = 2 }").
std::optional<std::string> target_in_inline_table(std::string_view table) {
  if (table.empty() || table.front() != '{') return std::nullopt;
  table.remove_prefix(1);
  while (!table.empty()) {
    auto equals = find_unquoted(table, "=}");
    if (equals == std::string_view::npos || table[equals] == '}') return std::nullopt;
    if (normal_key(table.substr(0, equals)) == "target") return value_text(table.substr(equals + 1), ",}");
    table.remove_prefix(equals + 1);
    // Skip the value: to the next comma outside quotes and brackets.
    int depth = 0;
    char quote = 0;
    std::size_t i = 0;
    for (; i < table.size(); ++i) {
      char c = table[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      } else if ((c == ',' || c == '}') && depth == 0) {
        break;
      }
    }
    if (i == table.size() || table[i] == '}') return std::nullopt;
    table.remove_prefix(i + 1);
  }
  return std::nullopt;
}

std::optional<std::string> target_in_file(const std::filesystem::path& path) {
  auto text = common::read_file_bytes(path);
  if (!text) return std::nullopt;  // no such file: nothing configured there
  return build_target_in_toml(*text);
}

}  // namespace

std::optional<std::string> build_target_in_toml(std::string_view text) {
  std::string table;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string_view line = trimmed(text.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // [[array.of.tables]] never holds build.target; name it so nothing matches.
      bool array_table = line.starts_with("[[");
      auto close = find_unquoted(line, "]");
      table = array_table ? "[[]]" : normal_key(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      continue;
    }
    auto equals = find_unquoted(line, "=");
    if (equals == std::string_view::npos) continue;
    std::string key = normal_key(line.substr(0, equals));
    std::string full = table.empty() ? key : table + "." + key;
    std::string_view value = trimmed(line.substr(equals + 1));
    if (full == "build.target") return value_text(value);
    if (full == "build") {
      if (auto inline_target = target_in_inline_table(value)) return inline_target;
    }
  }
  return std::nullopt;
}

std::optional<ConfiguredTarget> find_configured_target(const std::vector<std::string>& config_overrides) {
  // A later --config wins over an earlier one.
  for (auto it = config_overrides.rbegin(); it != config_overrides.rend(); ++it) {
    const std::string& value = *it;
    if (find_unquoted(value, "=") != std::string_view::npos) {
      if (auto target = build_target_in_toml(value)) return ConfiguredTarget{*target, "--config " + value};
    } else if (auto target = target_in_file(value)) {
      return ConfiguredTarget{*target, "--config " + quoted_path(value)};
    }
  }
  if (const char* env = std::getenv("CARGO_BUILD_TARGET"); env != nullptr && *env != '\0')
    return ConfiguredTarget{env, "CARGO_BUILD_TARGET"};

  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  std::vector<std::filesystem::path> candidates;
  for (; !ec && !dir.empty(); dir = dir.parent_path()) {
    candidates.push_back(dir / ".cargo" / "config.toml");
    candidates.push_back(dir / ".cargo" / "config");
    if (dir == dir.root_path()) break;
  }
  std::filesystem::path cargo_home;
  if (const char* home = std::getenv("CARGO_HOME"); home != nullptr && *home != '\0') cargo_home = home;
  else if (const char* user_home = std::getenv("HOME"); user_home != nullptr && *user_home != '\0')
    cargo_home = std::filesystem::path(user_home) / ".cargo";
  if (!cargo_home.empty()) {
    candidates.push_back(cargo_home / "config.toml");
    candidates.push_back(cargo_home / "config");
  }
  for (const auto& path : candidates) {
    if (auto target = target_in_file(path)) return ConfiguredTarget{*target, quoted_path(path)};
  }
  return std::nullopt;
}

}  // namespace releaser
