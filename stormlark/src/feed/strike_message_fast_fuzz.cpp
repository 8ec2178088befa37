// Any text as a decoded frame: whatever the fast reader takes, the strict
// reader takes as the same record, and parse_strike_message gives exactly the
// strict reader's answer (the same record, or the same error text), also when
// it reads into a record that held another strike before.
#include "strike_message.hpp"

#include "json_fast_record.hpp"
#include "common/json_record.hpp"
#include "tests/support/same_record.hpp"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char* PREVIOUS =
    R"({"time":1797420968008091456,"lat":0.764113,"lon":0.203802,"alt":7,"pol":-1,"mds":6408,"mcg":211,)"
    R"("status":1,"region":1,"sig":[{"sta":88,"time":1679240,"lat":-5.041754,"lon":-67.332207,"alt":259,)"
    R"("status":0},{"sta":412,"time":1,"lat":2,"lon":3,"alt":4,"status":5},{"sta":9,"time":8,"lat":7,)"
    R"("lon":6,"alt":5,"status":4}],"delay":2.2,"lonc":-64,"latc":-5})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = common::read_json_record<stormlark::StrikeMessage>(text);
  const auto fast = common::read_json_record_fast<stormlark::StrikeMessage>(text);
  if (fast && !(strict && test_support::same_record(*fast, *strict))) std::abort();

  const auto parsed = stormlark::parse_strike_message(text);
  if (parsed.has_value() != strict.has_value()) std::abort();
  if (parsed ? !test_support::same_record(*parsed, *strict) : parsed.error().message != strict.error().message)
    std::abort();

  stormlark::StrikeMessage reused;
  if (!stormlark::parse_strike_message_into(PREVIOUS, reused)) std::abort();
  const auto into = stormlark::parse_strike_message_into(text, reused);
  if (into.has_value() != strict.has_value()) std::abort();
  if (into ? !test_support::same_record(reused, *strict) : into.error().message != strict.error().message)
    std::abort();
  return 0;
}
