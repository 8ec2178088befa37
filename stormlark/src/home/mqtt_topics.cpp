#include "mqtt_topics.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace stormlark {

namespace {


// Copies `text` code point by code point, each one that `keep` refuses (and
// each ill-formed byte, given as -1) written as '_'.
template <class Keep>
std::string replace_unfit(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t start = i;
    UChar32 c = 0;
// ICU's U8_NEXT converts between char, bytes and code points implicitly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
    U8_NEXT(text.data(), i, length, c);
#pragma GCC diagnostic pop
    if (c >= 0 && keep(c))
      out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    else
      out += '_';
  }
  return out;
}

bool fits_topic(UChar32 c, bool slash_allowed) {
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return false;  // C0, DEL, C1 controls
  if (c == '+' || c == '#') return false;
  return slash_allowed || c != '/';
}

std::string clean_level(std::string_view text, bool slash_allowed) {
  if (text.empty()) return "_";
  std::string out = replace_unfit(text, [slash_allowed](UChar32 c) { return fits_topic(c, slash_allowed); });
  if (out.front() == '$') out.front() = '_';
  return out;
}

}  // namespace

std::string topic_level(std::string_view text) { return clean_level(text, false); }

common::Result<std::string> sanitized_prefix(std::string_view prefix) {
  const auto first = prefix.find_first_not_of('/');
  if (first == std::string_view::npos) return common::make_error("no topic level in it");
  const auto last = prefix.find_last_not_of('/');
  return clean_level(prefix.substr(first, last - first + 1), true);
}

std::string home_assistant_id(std::string_view text) {
  if (text.empty()) return "_";
  return replace_unfit(text, [](UChar32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string device_id_for(std::string_view base) {
  const bool plain = !base.empty() && base.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                             "0123456789-/") == std::string_view::npos;
  std::string id = home_assistant_id(base);
  if (plain) return id;
  // FNV-1a, 32 bits: stable across versions and machines, which an id must be.
  std::uint32_t hash = 2166136261u;
  for (const char c : base) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return id + fmt::format("_{:08x}", hash);
}

MqttTopics mqtt_topics(const std::optional<std::string>& prefix, std::string_view ntfy_topic) {
  MqttTopics topics;
  topics.base = prefix ? *prefix : "stormlark/" + topic_level(ntfy_topic);
  topics.strike = topics.base + "/strike";
  topics.state = topics.base + "/state";
  topics.status = topics.base + "/status";
  topics.device_id = device_id_for(topics.base);
  if (std::string legacy = home_assistant_id(topics.base); legacy != topics.device_id)
    topics.legacy_device_id = std::move(legacy);
  return topics;
}

std::string discovery_topic(std::string_view component, std::string_view device_id, std::string_view object_id) {
  std::string topic(DISCOVERY_PREFIX);
  topic.append("/").append(component).append("/").append(device_id).append("/").append(object_id).append("/config");
  return topic;
}

std::string discovery_filter(std::string_view device_id) {
  return std::string(DISCOVERY_PREFIX) + "/+/" + std::string(device_id) + "/+/config";
}

std::string home_assistant_status_topic() { return std::string(DISCOVERY_PREFIX) + "/status"; }

}  // namespace stormlark
