/*
 * Turns the text of the feed's deployment settings into one FeedSettings value. The two parsers
 * here look only at their argument, so they can be used without the environment.
 * feed_settings_from_env takes the settings in turn, replaces a default only when a value is
 * configured, and returns at the first one that fails to parse, so a caller gets either complete
 * settings or one error.
 */
#include "feed_settings.hpp"

#include "deployment_settings.hpp"
#include "duration_setting.hpp"

#include <fmt/format.h>

#include <charconv>

#ifndef STORMLARK_DEFAULT_FEED_DOMAIN
#define STORMLARK_DEFAULT_FEED_DOMAIN "stormlark.org"
#endif

namespace stormlark {

namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

const char* default_feed_domain() { return STORMLARK_DEFAULT_FEED_DOMAIN; }

common::Result<std::string> parse_feed_domain(std::string_view text) {
  std::size_t label_start = 0;
  // The loop runs one step past the last character so that the end of the text closes a label as a
  // dot does. In "org." the dot moves label_start to 4, and at i = 4 that label is empty and
  // refused; empty text fails likewise at i = 0.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (i == label_start) return common::make_error(fmt::format("'{}' is not a host name", text));
      label_start = i + 1;
    } else if (!is_label_char(text[i])) {
      return common::make_error(fmt::format("'{}' is not a host name", text));
    }
  }
  return std::string(text);
}

common::Result<ConnectTarget> parse_feed_connect(std::string_view text) {
  const auto malformed = [&] {
    return common::make_error(fmt::format("'{}' is not host:port", text));
  };
  // The last colon is the separator, so "[::1]:443" splits into "[::1]" and "443".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return malformed();
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);

  // The size test comes first because front() and back() must not be called on an empty view.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]:") != std::string_view::npos) {
    return malformed();  // an IPv6 address needs brackets
  }
  // Checked after the brackets are stripped, so "[]:443" is refused here too.
  if (host.empty() || host.find_first_of(" \t/") != std::string_view::npos) return malformed();

  unsigned port = 0;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops quietly at the first non-digit, so the end check is what refuses "44x". The
  // range check must precede the cast below, which would turn 65536 into 0.
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 ||
      port > 65535)
    return malformed();
  return ConnectTarget{std::string(host), static_cast<std::uint16_t>(port)};
}

common::Result<FeedSettings> feed_settings_from_env() {
  FeedSettings settings;
  // The built-in domain passes through the same parser as a configured one.
  auto domain = parse_feed_domain(configured_value(Setting::FeedDomain).value_or(default_feed_domain()));
  if (!domain) return invalid_setting(Setting::FeedDomain, domain.error());
  settings.domain = std::move(*domain);

  // Host and port are set together or not at all.
  if (auto connect = configured_value(Setting::FeedConnect)) {
    auto target = parse_feed_connect(*connect);
    if (!target) return invalid_setting(Setting::FeedConnect, target.error());
    settings.connect_host = std::move(target->host);
    settings.connect_port = target->port;
  }

  if (auto open_timeout = configured_value(Setting::FeedOpenTimeout)) {
    auto bound = parse_duration_seconds(*open_timeout);
    if (!bound) return invalid_setting(Setting::FeedOpenTimeout, bound.error());
    settings.open_timeout = *bound;
  }

  if (auto silence = configured_value(Setting::FeedSilence)) {
    auto bound = parse_duration_seconds_or_off(*silence);
    if (!bound) return invalid_setting(Setting::FeedSilence, bound.error());
    settings.silence = *bound;
  }
  return settings;
}

}  // namespace stormlark
