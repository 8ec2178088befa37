// Any text as a decoded frame: whatever the fast reader takes, the strict
// reader takes as the same record, and parse_strike_message gives exactly the
// strict reader's answer (the same record, or the same error text).
#include "strike_message.hpp"

#include "common/json_fast_record.hpp"
#include "common/json_record.hpp"
#include "tests/support/same_record.hpp"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = common::read_json_record<stormlark::StrikeMessage>(text);
  const auto fast = common::read_json_record_fast<stormlark::StrikeMessage>(text);
  if (fast && !(strict && test_support::same_record(*fast, *strict))) std::abort();

  const auto parsed = stormlark::parse_strike_message(text);
  if (parsed.has_value() != strict.has_value()) std::abort();
  if (parsed ? !test_support::same_record(*parsed, *strict) : parsed.error().message != strict.error().message)
    std::abort();
  return 0;
}
