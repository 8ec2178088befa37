#include "storm_alerts.hpp"


namespace stormlark {

StormAlerts::StormAlerts(const AlertSettings& settings, AsyncHttp& http, const HttpSettings& http_settings,
                         AlertPolicySettings policy, std::optional<PushBudget> budget, Console& console,
                         RunLoop::executor_type executor)
    : places(http, place_lookup_limits(http_settings)),
      sender(settings, http, push_limits(http_settings), console, places, budget, executor),
      watch(policy, settings.all_clear_minutes, sender, executor) {}

std::unique_ptr<StormAlerts> make_storm_alerts(const AlertSettings& settings, AsyncHttp& http, const HttpSettings& http_settings,
                                                const PushBudgetSettings& budget_settings, Console& console,
                                                RunLoop::executor_type executor) {
  const AlertPolicySettings policy{settings.cooldown, all_clear_time(settings.all_clear_minutes)};
  if (!policy.active()) return nullptr;

  // The budget keeps to the push server's limits; it comes with the cooldown,
  // since without one every strike is pushed as it comes.
  std::optional<PushBudget> budget;
  if (settings.cooldown) budget.emplace(budget_settings, PushBudget::Clock::now());
  return std::make_unique<StormAlerts>(settings, http, http_settings, policy, budget, console, executor);
}

}  // namespace stormlark
