/*
 * Finds names for queued strikes one at a time. request() stores the work, wakes run() and returns
 * the slot at once; run() takes the oldest request, asks the finder and prints the line.
 */
#include "place_lookups.hpp"

#include "utc_time_text.hpp"

#include <fmt/format.h>

namespace stormlark {

PlaceLookups::PlaceLookups(PlaceFinder& places, Console& console, RunLoop::executor_type executor,
                           std::function<void()> on_settled)
    : places_(places), console_(console), on_settled_(std::move(on_settled)), wake_(executor) {}

std::shared_ptr<PlaceSlot> PlaceLookups::request(double lat, double lon, std::int64_t strike_time) {
  const Clock::time_point deadline = Clock::now() + POLICY_LOOKUP_TIMEOUT;
  auto slot = std::make_shared<PlaceSlot>(deadline);
  requests_.push_back({lat, lon, strike_time, deadline, slot});
  wake_.notify();
  return slot;
}

LoopAwaitable<common::Result<void>> PlaceLookups::run() {
  for (;;) {
    while (requests_.empty()) co_await wake_.wait();
    const Request request = std::move(requests_.front());
    requests_.pop_front();
    std::optional<std::string> name;
    // Past its deadline a request skips the finder, so a backlog drains without waiting for a
    // geocoder turn.
    if (Clock::now() < request.deadline) name = co_await places_.find(request.lat, request.lon, request.deadline);
    if (auto written = console_.write_apart(fmt::format("Place of the strike at {} UTC: {}\n",
                                                        utc_clock_time(request.strike_time),
                                                        name.value_or("Unknown")));
        !written)
      co_return written;
    // The slot is filled after the line is written and before the callback, so a listener woken by
    // it finds the name in place.
    request.slot->settle(std::move(name));
    if (on_settled_) on_settled_();
  }
}

}  // namespace stormlark
