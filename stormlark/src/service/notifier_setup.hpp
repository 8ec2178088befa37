#pragma once
// Everything the notifier reads once at start-up besides its command line:
// the deployment settings from the environment, the trusted roots and the
// station catalogue. Read before anything starts, so that a bad setting
// stops the notifier before its first connection, and never again while it
// runs.

#include "alert_settings.hpp"
#include "args.hpp"
#include "detectors.hpp"
#include "feed_settings.hpp"
#include "http_settings.hpp"
#include "mqtt_settings.hpp"
#include "push_budget.hpp"

#include "common/error.hpp"
#include "common/root_store.hpp"

#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace stormlark {

struct NotifierSetup {
  Args args;
  std::unique_ptr<boost::asio::ssl::context> feed_tls;
  std::optional<DetectorFile> catalogue;  // with --detector-fetch only
  FeedSettings feed;
  HttpSettings http;
  std::optional<MqttSettings> mqtt;  // with STORMLARK_MQTT_URL only
  // Parsed once and shared by every lookup and push and the MQTT broker's TLS.
  common::RootStore roots;
  PushBudgetSettings budget;
  AlertSettings alerts;
  // Where the running storm is kept across a restart (STORMLARK_STATE_FILE).
  std::optional<std::filesystem::path> state_file;
  // How often the service manager wants to hear that the notifier is well.
  std::optional<std::chrono::microseconds> watchdog_interval;
};

// The first failure is named after the step that failed ("reading the feed
// settings: ..."), as the notifier reports it when it stops.
common::Result<NotifierSetup> read_notifier_setup(Args args);

}  // namespace stormlark
