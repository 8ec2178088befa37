#include "utc_time_text.hpp"

#include <fmt/format.h>

#include <chrono>

namespace stormlark {

std::string iso8601_utc(std::int64_t nanoseconds_since_epoch) {
  using namespace std::chrono;
  const sys_time<nanoseconds> time{nanoseconds(nanoseconds_since_epoch)};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> clock{floor<milliseconds>(time - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

std::string utc_clock_time(std::int64_t nanoseconds_since_epoch) {
  return iso8601_utc(nanoseconds_since_epoch).substr(11, 8);
}

}  // namespace stormlark
