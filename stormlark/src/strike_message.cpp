#include "strike_message.hpp"

#include "common/json_record.hpp"

namespace stormlark {

// The feed sends objects only, so the array form of the record is not read.
common::Result<StrikeMessage> parse_strike_message(std::string_view text) {
  return common::read_json_record<StrikeMessage>(text);
}

}  // namespace stormlark
