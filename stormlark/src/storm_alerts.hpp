#pragma once
// The alert policy's running parts, made and started together: the place
// finder, the alert sender and the storm watch, with the sender's and the
// watch's tasks spawned on the loop. Nothing of this exists without
// --cooldown or --all-clear.

#include "alert_rounds.hpp"
#include "args.hpp"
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
  StormAlerts(const Args& args, AsyncHttp& http, const HttpSettings& http_settings, AlertPolicySettings policy,
              std::optional<PushBudget> budget, Console& console, RunLoop::executor_type executor);

  // In this order: each refers to those before it.
  PlaceFinder places;
  AlertSender sender;
  StormWatch watch;
};

// Null when the command line asks for no policy. The tasks run until the
// process ends; a console failure in the sender stops the notifier.
std::unique_ptr<StormAlerts> start_storm_alerts(const Args& args, AsyncHttp& http, const HttpSettings& http_settings,
                                                const PushBudgetSettings& budget_settings, Console& console,
                                                RunLoop::executor_type executor);

}  // namespace stormlark
