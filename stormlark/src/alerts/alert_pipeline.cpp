#include "alert_pipeline.hpp"

#include "warning_line.hpp"

namespace stormlark {

namespace {

AlertPolicySettings policy_settings(const AlertSettings& settings) {
  return {settings.cooldown, all_clear_time(settings.all_clear_minutes)};
}

// The budget keeps to the push server's limits; it comes with the cooldown,
// since without one every strike is pushed as it comes.
std::optional<PushBudget> push_budget(const AlertSettings& settings, const PushBudgetSettings& budget_settings) {
  if (!settings.cooldown) return std::nullopt;
  return PushBudget(budget_settings, PushBudget::Clock::now());
}

}  // namespace

AlertPipeline::AlertPipeline(const AlertSettings& settings, AsyncHttp& http, const HttpSettings& http_settings,
                             const PushBudgetSettings& budget_settings, Console& console,
                             RunLoop::executor_type executor)
    // Approach warnings go out through the queued sender too.
    : queued_(policy_settings(settings).active() || settings.approach),
      console_(console),
      // Under the policy names are looked up beside the feed, as many as
      // strikes come: cached, and paced to the geocoder's one a second.
      places_(http, place_lookup_limits(http_settings), settings.geocoder_url, queued_),
      lookups_(places_, console, executor, [this] { sender_.wake(); }),
      sender_(settings, http, push_limits(http_settings), console, push_budget(settings, budget_settings), executor),
      watch_(policy_settings(settings), [this](AlertRound round) { hand_over(std::move(round)); }, executor) {
  // Queued pushes and lookups print whenever their answers come, below the
  // status line of the latest frame.
  if (queued_) console.track_open_line();
  if (settings.approach) tracker_.emplace(*settings.approach);
}

common::Result<void> AlertPipeline::track_in_range(std::int64_t time_ns, double lat, double lon,
                                                   std::int64_t clock_ns) {
  tracker_->on_strike(time_ns, lat, lon, clock_ns, warnings_);
  for (const ApproachWarning& warning : warnings_) {
    if (auto printed = console_.write_apart(approach_console_line(warning, tracker_->radius_km())); !printed) {
      warnings_.clear();
      return printed;
    }
    hand_over(ApproachRound{warning});
  }
  warnings_.clear();
  return {};
}

void AlertPipeline::hand_over(AlertRound round) {
  if (auto* strike = std::get_if<StrikeRound>(&round); strike && !strike->place && !strike->pending_place)
    strike->pending_place =
        lookups_.request(strike->evaluation.strike_lat, strike->evaluation.strike_lon, strike->strike.time);
  sender_.enqueue(round);
}

LoopAwaitable<common::Result<void>> AlertPipeline::deliver(StrikeRound round) {
  if (!queued_) co_return co_await sender_.send_now(std::move(round));
  hand_over(std::move(round));
  co_return common::Result<void>();
}

}  // namespace stormlark
