#include "http_settings.hpp"

#include "deployment_settings.hpp"
#include "duration_setting.hpp"


namespace stormlark {

namespace {

common::HttpLimits limits(const HttpSettings& settings, std::size_t max_body_bytes) {
  common::HttpLimits limits;
  limits.total_timeout = settings.request_timeout;
  limits.connect_timeout = MAX_HTTP_CONNECT_TIMEOUT;  // the client keeps it within the total
  limits.max_body_bytes = max_body_bytes;
  return limits;
}

}  // namespace

common::Result<HttpSettings> http_settings_from_env() {
  HttpSettings settings;
  const auto value = configured_value(Setting::HttpTimeout);
  if (!value) return settings;
  auto timeout = parse_duration_seconds(*value);
  if (!timeout) return invalid_setting(Setting::HttpTimeout, timeout.error());
  settings.request_timeout = *timeout;
  return settings;
}

common::HttpLimits place_lookup_limits(const HttpSettings& settings) {
  return limits(settings, MAX_PLACE_ANSWER_BYTES);
}

common::HttpLimits push_limits(const HttpSettings& settings) { return limits(settings, MAX_PUSH_ANSWER_BYTES); }

}  // namespace stormlark
