#include "place_finder.hpp"

#include "place_lookup.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace stormlark {

PlaceFinder::PlaceFinder(AsyncHttp& http, common::HttpLimits limits, std::string geocoder_url, bool paced)
    : http_(http), limits_(limits), geocoder_url_(std::move(geocoder_url)), paced_(paced) {
  if (paced_ && (limits_.total_timeout == std::chrono::milliseconds::zero() ||
                 limits_.total_timeout > POLICY_LOOKUP_TIMEOUT))
    limits_.total_timeout = POLICY_LOOKUP_TIMEOUT;
}

std::chrono::milliseconds PlaceFinder::bound() const {
  return paced_ ? limits_.total_timeout + GEOCODER_REQUEST_SPACING : limits_.total_timeout;
}

std::optional<std::string> PlaceFinder::cached(double lat, double lon) {
  if (!paced_) return std::nullopt;
  return cache_.find(lat, lon);
}

common::HttpLimits PlaceFinder::limits_until(std::optional<Clock::time_point> deadline) const {
  common::HttpLimits limits = limits_;
  if (!deadline) return limits;
  const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()),
                             std::chrono::milliseconds(1));
  if (limits.total_timeout == std::chrono::milliseconds::zero() || limits.total_timeout > left)
    limits.total_timeout = left;
  return limits;
}

LoopAwaitable<std::optional<std::string>> PlaceFinder::find(double lat, double lon,
                                                            std::optional<Clock::time_point> deadline) {
  if (!paced_) co_return co_await get_location_name(http_, limits_until(deadline), geocoder_url_, lat, lon);
  if (auto name = cache_.find(lat, lon)) co_return name;
  // The slot is taken before the wait, so that a second caller waiting at
  // the same time queues behind this one instead of sharing its slot.
  Clock::time_point slot = Clock::now();
  if (last_request_ && *last_request_ + GEOCODER_REQUEST_SPACING > slot)
    slot = *last_request_ + GEOCODER_REQUEST_SPACING;
  // A turn that would come too late is not taken: it would only push the
  // turns after it further back.
  if (deadline && slot >= *deadline) co_return std::nullopt;
  last_request_ = slot;
  if (slot > Clock::now()) {
    LoopTimer spacing(co_await boost::asio::this_coro::executor, slot);
    co_await spacing.async_wait(use_loop_awaitable);
    if (auto name = cache_.find(lat, lon)) co_return name;
  }
  if (deadline && Clock::now() >= *deadline) co_return std::nullopt;
  std::optional<std::string> name = co_await get_location_name(http_, limits_until(deadline), geocoder_url_, lat, lon);
  if (name) cache_.store(lat, lon, *name);
  co_return name;
}

}  // namespace stormlark
