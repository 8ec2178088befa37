#pragma once
// A feed time written for other programs to read.

#include <cstdint>
#include <string>

namespace stormlark {

// Nanoseconds since the Unix epoch as ISO 8601 UTC with milliseconds,
// "2026-07-14T15:04:05.123Z" (earlier times floor, so a time before 1970
// still names the millisecond it falls in). Milliseconds are finer than the
// network locates a strike; the nanoseconds travel beside it where needed.
std::string iso8601_utc(std::int64_t nanoseconds_since_epoch);

// Its time of day, "15:04:05", as console lines name a strike's second.
std::string utc_clock_time(std::int64_t nanoseconds_since_epoch);

}  // namespace stormlark
