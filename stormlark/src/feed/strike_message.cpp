#include "strike_message.hpp"

#include "json_fast_record.hpp"
#include "common/json_record.hpp"

namespace stormlark {

// The feed sends objects only, so the array form of the record is not read.
// Nearly every frame is in the plain form that the fast reader takes; the
// strict reader decides on anything else and words its error.
common::Result<StrikeMessage> parse_strike_message(std::string_view text) {
  StrikeMessage strike;
  if (auto parsed = parse_strike_message_into(text, strike); !parsed) return parsed.error();
  return strike;
}

common::Result<void> parse_strike_message_into(std::string_view text, StrikeMessage& strike) {
  if (common::read_json_record_fast_into(text, strike)) return {};
  common::Result<StrikeMessage> strict = common::read_json_record<StrikeMessage>(text);
  if (!strict) return strict.error();
  strike = std::move(*strict);
  return {};
}

}  // namespace stormlark
