/*
 * Gathers what the notifier runs on, one source after another, into locals that are handed over in
 * a single NotifierSetup at the end. The first source that fails ends the read: its error goes
 * back wrapped with the name of the step, and later sources are not touched. The alert settings
 * come after the budget because the burst check needs both the budget and the list of accepted
 * languages.
 */
#include "notifier_setup.hpp"

#include "alert_texts.hpp"
#include "feed_tls.hpp"
#include "place_lookup.hpp"
#include "push.hpp"
#include "service_watchdog.hpp"
#include "deployment_settings.hpp"

#include <fmt/format.h>

#include <cmath>

namespace stormlark {

namespace {

// Relative to the working directory, so the process finds another catalogue, or none, when started
// elsewhere.
constexpr const char* DETECTOR_CATALOGUE_PATH = "./detectors.json";

}  // namespace

common::Result<NotifierSetup> read_notifier_setup(Args args) {
  auto tls = make_feed_tls_context();
  if (!tls) return tls.error().wrapped("setting up TLS");

  // Stays empty without detector_fetch: the file is then not opened, so a missing one cannot stop
  // the start-up.
  std::optional<DetectorFile> catalogue;
  if (args.detector_fetch) {
    auto loaded = load_detector_catalogue(DETECTOR_CATALOGUE_PATH);
    if (!loaded) return loaded.error().wrapped(fmt::format("loading {}", DETECTOR_CATALOGUE_PATH));
    catalogue = std::move(*loaded);
  }

  auto feed = feed_settings_from_env();
  if (!feed) return feed.error().wrapped("reading the feed settings");
  const auto http = http_settings_from_env();
  if (!http) return http.error().wrapped("reading the HTTP settings");
  auto mqtt = mqtt_settings_from_env();
  if (!mqtt) return mqtt.error().wrapped("reading the MQTT settings");
  auto roots = common::RootStore::load();
  if (!roots) return roots.error().wrapped("setting up TLS");
  const auto budget = push_budget_settings_from_env();
  if (!budget) return budget.error().wrapped("reading the push budget settings");

  // Filled by position, so the order must follow AlertSettings.
  AlertSettings alerts{accepted_languages(args.langs),
                       args.ntfy_topic,
                       args.priority,
                       args.detector_fetch,
                       args.cooldown,
                       args.all_clear_minutes,
                       args.radius_km,
                       args.delta,
                       push_server_from_env(),
                       nominatim_base_url(),
                       weather_base_url(),
                       std::nullopt};
  // The horizon goes from minutes to the nearest second: 2.51 minutes make 150.6, so 151 s. A
  // cooldown is cut to whole seconds; without one, 600'000 ms give 600 s.
  if (args.approach)
    alerts.approach = TrackerSettings{args.center_lat,
                                      args.center_lon,
                                      *args.radius_km,
                                      args.approach_range_km,
                                      std::chrono::seconds(std::lround(args.approach_horizon_min * 60)),
                                      std::chrono::duration_cast<std::chrono::seconds>(
                                          args.cooldown.value_or(std::chrono::milliseconds(600'000)))};
  // With a cooldown a round waits until the budget holds all its
  // languages; a burst smaller than a round would have every round provoke
  // a refusal.
  if (args.cooldown && budget->burst < alerts.languages.size())
    return common::make_error(fmt::format("STORMLARK_PUSH_BURST {} is smaller than the {} languages of every round",
                                          budget->burst, alerts.languages.size()))
        .wrapped("reading the push budget settings");
  std::optional<std::filesystem::path> state_file;
  if (const auto configured = configured_value(Setting::StateFile)) state_file = std::filesystem::path(*configured);
  // Braces evaluate left to right, so no entry after the first may read args. http and budget are
  // const and therefore copied.
  return NotifierSetup{std::move(args),   std::move(*tls),   std::move(catalogue), std::move(*feed),
                       *http,             std::move(*mqtt),  std::move(*roots),    *budget,
                       std::move(alerts), std::move(state_file), service_watchdog_interval()};
}

}  // namespace stormlark
