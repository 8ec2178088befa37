#include "strike_message.hpp"

#include "common/json_fast_record.hpp"
#include "common/json_record.hpp"

namespace stormlark {

// The feed sends objects only, so the array form of the record is not read.
// Nearly every frame is in the plain form that the fast reader takes; the
// strict reader decides on anything else and words its error.
common::Result<StrikeMessage> parse_strike_message(std::string_view text) {
  if (std::optional<StrikeMessage> strike = common::read_json_record_fast<StrikeMessage>(text))
    return std::move(*strike);
  return common::read_json_record<StrikeMessage>(text);
}

}  // namespace stormlark
