#pragma once
// The offline tool's stand-in for the local clock: the latest arrival
// (strike time plus the feed's delay) among the records taken. A record
// whose strike time is more than MAX_AHEAD past it is dropped by the
// tracker, unless the next record is just as far on: then the stream
// really has moved on (a recording with a gap), and the clock follows.

#include <cstdint>
#include <optional>

namespace stormlark {

class ToolClock {
 public:
  // The clock against which a record with this strike time and delay is
  // judged; call for every record in order.
  std::int64_t judge(std::int64_t time_ns, double delay_s);

 private:
  std::optional<std::int64_t> clock_;
  std::optional<std::int64_t> ahead_;  // the arrival of the last record that was too far on
};

}  // namespace stormlark
