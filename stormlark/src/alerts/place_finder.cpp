#include "place_finder.hpp"

#include "place_lookup.hpp"

#include <boost/asio/this_coro.hpp>

namespace stormlark {

PlaceFinder::PlaceFinder(AsyncHttp& http, common::HttpLimits limits) : http_(http), limits_(limits) {
  if (limits_.total_timeout == std::chrono::milliseconds::zero() || limits_.total_timeout > POLICY_LOOKUP_TIMEOUT)
    limits_.total_timeout = POLICY_LOOKUP_TIMEOUT;
}

std::optional<std::string> PlaceFinder::cached(double lat, double lon) { return cache_.find(lat, lon); }

LoopAwaitable<std::optional<std::string>> PlaceFinder::find(double lat, double lon) {
  if (auto name = cache_.find(lat, lon)) co_return name;
  // The slot is taken before the wait, so that a second caller waiting at
  // the same time queues behind this one instead of sharing its slot.
  Clock::time_point slot = Clock::now();
  if (last_request_ && *last_request_ + GEOCODER_REQUEST_SPACING > slot)
    slot = *last_request_ + GEOCODER_REQUEST_SPACING;
  last_request_ = slot;
  if (slot > Clock::now()) {
    LoopTimer spacing(co_await boost::asio::this_coro::executor, slot);
    co_await spacing.async_wait(use_loop_awaitable);
    if (auto name = cache_.find(lat, lon)) co_return name;
  }
  std::optional<std::string> name = co_await get_location_name(http_, limits_, lat, lon);
  if (name) cache_.store(lat, lon, *name);
  co_return name;
}

}  // namespace stormlark
