#pragma once
// The alert policy's running parts, made together: the place finder, the
// alert sender and the storm watch. The driver runs the sender's and the
// watch's tasks among its own. Nothing of this exists without --cooldown or
// --all-clear.

#include "alert_rounds.hpp"
#include "alert_settings.hpp"
#include "async_http.hpp"
#include "console.hpp"
#include "http_settings.hpp"
#include "place_finder.hpp"
#include "push_budget.hpp"
#include "run_loop.hpp"
#include "storm_watch.hpp"

#include <memory>

namespace stormlark {

struct StormAlerts {
  StormAlerts(const AlertSettings& settings, AsyncHttp& http, const HttpSettings& http_settings, AlertPolicySettings policy,
              std::optional<PushBudget> budget, Console& console, RunLoop::executor_type executor);

  // In this order: each refers to those before it.
  PlaceFinder places;
  AlertSender sender;
  StormWatch watch;
};

// Null when the command line asks for no policy.
std::unique_ptr<StormAlerts> make_storm_alerts(const AlertSettings& settings, AsyncHttp& http, const HttpSettings& http_settings,
                                                const PushBudgetSettings& budget_settings, Console& console,
                                                RunLoop::executor_type executor);

}  // namespace stormlark
