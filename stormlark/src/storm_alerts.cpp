#include "storm_alerts.hpp"

#include "stop.hpp"

#include <boost/asio/co_spawn.hpp>

#include <exception>

namespace stormlark {

StormAlerts::StormAlerts(const Args& args, AsyncHttp& http, const HttpSettings& http_settings,
                         AlertPolicySettings policy, std::optional<PushBudget> budget, Console& console,
                         RunLoop::executor_type executor)
    : places(http, place_lookup_limits(http_settings)),
      sender(args, http, push_limits(http_settings), console, places, budget, executor),
      watch(policy, args.all_clear_minutes, sender, executor) {}

std::unique_ptr<StormAlerts> start_storm_alerts(const Args& args, AsyncHttp& http, const HttpSettings& http_settings,
                                                const PushBudgetSettings& budget_settings, Console& console,
                                                RunLoop::executor_type executor) {
  const AlertPolicySettings policy{args.cooldown, all_clear_time(args)};
  if (!policy.active()) return nullptr;

  // The budget keeps to the push server's limits; it comes with the cooldown,
  // since without one every strike is pushed as it comes.
  std::optional<PushBudget> budget;
  if (args.cooldown) budget.emplace(budget_settings, PushBudget::Clock::now());
  auto parts = std::make_unique<StormAlerts>(args, http, http_settings, policy, budget, console, executor);
  boost::asio::co_spawn(executor, parts->sender.run(), [](std::exception_ptr e, common::Result<void> sent) {
    if (e) std::rethrow_exception(e);
    if (!sent) stop(sent.error());
  });
  boost::asio::co_spawn(executor, parts->watch.run(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  return parts;
}

}  // namespace stormlark
