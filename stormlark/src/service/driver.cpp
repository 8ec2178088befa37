#include "driver.hpp"

#include "alert_pipeline.hpp"
#include "alert_settings.hpp"
#include "args.hpp"
#include "async_http.hpp"
#include "boot_report.hpp"
#include "console.hpp"
#include "detectors.hpp"
#include "evaluation.hpp"
#include "feed_connection.hpp"
#include "feed_settings.hpp"
#include "http_settings.hpp"
#include "lzw.hpp"
#include "mqtt_output.hpp"
#include "push_budget.hpp"
#include "report.hpp"
#include "service_watchdog.hpp"
#include "centre_follower.hpp"
#include "stop.hpp"
#include "storm_keeper.hpp"
#include "strike_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>

namespace stormlark {

namespace {

namespace asio = boost::asio;

// The wait after a failed or ended connection before the next attempt.
constexpr std::chrono::seconds RECONNECT_DELAY{5};
// How long an orderly stop gives queued rounds and MQTT's goodbye.
constexpr std::chrono::seconds ORDERLY_STOP_TIME{5};

// Everything that lives as long as the process.
struct Monitor {
  const Args& args;
  const WatchedArea& area;
  const AlertSettings& alerts_settings;
  const std::optional<DetectorFile>& catalogue;
  const FeedSettings& feed_settings;
  asio::ssl::context& tls;
  Console& console;
  AsyncHttp& http;
  const HttpSettings& http_settings;
  // The driver's current step and its bound, for the service watchdog.
  StepWatch& steps;
  // The one route of every alert.
  AlertPipeline* alerts = nullptr;
  // The home-automation output, present only with STORMLARK_MQTT_URL.
  MqttOutput* mqtt = nullptr;
  // The state file's keeper, present only with STORMLARK_STATE_FILE.
  StormKeeper* keeper = nullptr;
  // Moves the centre, present only with STORMLARK_MQTT_CENTER_TOPIC.
  CentreFollower* follower = nullptr;
};

void begin_step(const Monitor& m, std::chrono::milliseconds bound) {
  m.steps.begin(StepWatch::Clock::now(), bound);
}

std::string byte_list(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{:x}", static_cast<unsigned char>(bytes[i]));
  }
  return out + "]";
}

common::Result<void> print_parse_failure(Console& console, const common::Error& error) {
  return console.write(fmt::format("Failed to parse message: {}. Skipping message.\n", error.message));
}

struct StrikeInArea {
  StrikeMessage strike;
  StrikeEvaluation evaluation;
};

// The part of a text frame's work that every frame gets: decode, parse,
// evaluate, and the status line for a strike outside the area. Plain
// function on purpose: the feed's frames are nearly all outside the area,
// and this keeps their path free of coroutine frames. Fails only when the
// notifier must stop.
common::Result<std::optional<StrikeInArea>> screen_text_frame(const Monitor& m, LzwDecoder& decoder,
                                                              StrikeMessage& strike, std::string_view frame_text) {
  using Screened = common::Result<std::optional<StrikeInArea>>;
  const auto skipped = [](const common::Result<void>& printed) {
    return printed ? Screened(std::nullopt) : Screened(printed.error());
  };

  const common::Result<std::string_view> text = decoder.decode(frame_text);
  if (!text) return skipped(print_parse_failure(m.console, text.error()));

  if (auto parsed = parse_strike_message_into(*text, strike); !parsed)
    return skipped(print_parse_failure(m.console, parsed.error()));

  const common::Result<StrikeEvaluation> evaluation = evaluate_strike(strike, m.area);
  if (!evaluation) return evaluation.error().wrapped("reading the clock");

  // Every strike may belong to a cell on its way; the clock is the one the
  // evaluation read.
  if (m.alerts->tracking()) [[unlikely]] {
    const std::int64_t clock_ns = strike.time + evaluation->offset_ms * 1'000'000;
    if (auto tracked = m.alerts->track(strike.time, evaluation->strike_lat, evaluation->strike_lon, clock_ns);
        !tracked)
      return tracked.error();
  }

  if (!evaluation->in_area) return skipped(print_status_line(m.console, strike.delay, evaluation->offset_ms));
  return StrikeInArea{strike, *evaluation};  // a copy: the record is kept for the next frame
}

common::Result<std::vector<std::string>> print_strike_lines(const Monitor& m, const StrikeInArea& in_area,
                                                             const std::string& place) {
  if (auto printed = print_strike_report(m.console, in_area.strike, in_area.evaluation, place); !printed)
    return printed.error();
  if (!m.args.detector_fetch) return std::vector<std::string>();
  return list_used_detectors(m.console, in_area.strike.sig, *m.catalogue);
}

std::string whole_seconds(std::chrono::milliseconds wait) {
  return std::to_string((std::max<std::int64_t>(wait.count(), 0) + 999) / 1000);
}

// A strike inside the area: one decision, its place, the report and the
// stations, then the round, if it is an alert, on its one route. Without
// the alert policy the round is sent before the next frame is read, as the
// strike came, and a strike that starts one waits for its place name,
// within the finder's bound. Under the policy nothing here waits: the
// round is queued, and a name not in the cache is looked up beside the
// feed ("looking up" now, its own line later).
LoopAwaitable<common::Result<void>> report_strike(const Monitor& m, const StrikeInArea& in_area) {
  AlertPipeline& alerts = *m.alerts;
  const StrikeEvaluation& evaluation = in_area.evaluation;
  const StrikeDecision decision = alerts.on_strike(
      {*evaluation.distance_km, evaluation.strike_lat, evaluation.strike_lon, in_area.strike.time, {}});
  const bool alert = decision.kind == StrikeDecision::Kind::Alert;
  std::optional<std::string> found = alerts.cached_place(evaluation.strike_lat, evaluation.strike_lon);
  std::shared_ptr<PlaceSlot> pending;
  std::string place;
  if (alert && !alerts.queued()) {
    begin_step(m, alerts.places_bound());
    found = co_await alerts.find_place(evaluation.strike_lat, evaluation.strike_lon);
    place = found.value_or("Unknown");
  } else if (alert && !found) {
    pending = alerts.look_up_place(evaluation.strike_lat, evaluation.strike_lon, in_area.strike.time);
    place = "looking up";
  } else {
    place = found.value_or("not looked up");
  }
  auto used_detector_lines = print_strike_lines(m, in_area, place);
  if (!used_detector_lines) co_return used_detector_lines.error();
  if (m.mqtt) m.mqtt->on_strike(MqttOutput::Clock::now(), in_area.strike, evaluation, found);
  if (m.keeper) m.keeper->on_strike(in_area.strike, evaluation, found);

  // A held closer strike without a cached name is looked up when it goes out.
  StrikeRound round{in_area.strike, evaluation, alert && !pending ? std::optional(place) : found, pending,
                    std::move(*used_detector_lines), decision.tally, decision.starts_storm};
  common::Result<void> handled;
  switch (decision.kind) {
    case StrikeDecision::Kind::Alert: {
      const auto pushes = static_cast<int>(std::max<std::size_t>(m.alerts_settings.languages.size(), 1));
      begin_step(m, m.http_settings.request_timeout * pushes);
      handled = co_await alerts.deliver(std::move(round));
      break;
    }
    case StrikeDecision::Kind::HeldCloser:
      alerts.hold_closer(std::move(round));
      handled = m.console.write(
          fmt::format("Not pushed yet: closer than before, goes out in {} s\n", whole_seconds(decision.wait)));
      break;
    case StrikeDecision::Kind::HeldBack:
      handled = m.console.write(fmt::format("Not pushed: cooldown, {} s left\n", whole_seconds(decision.wait)));
      break;
  }
  m.steps.wait_for_feed();
  co_return handled;
}

LoopAwaitable<void> wait_reconnect_delay(const Monitor& m) {
  begin_step(m, RECONNECT_DELAY);
  LoopTimer timer(co_await asio::this_coro::executor, RECONNECT_DELAY);
  co_await timer.async_wait(use_loop_awaitable);
}

// The line that ends a pass, then the wait before the next one.
LoopAwaitable<common::Result<void>> end_pass(const Monitor& m, std::string line) {
  m.alerts->feed_down();
  if (m.mqtt) m.mqtt->feed_down();
  if (auto written = m.console.write(line); !written) co_return written;
  co_await wait_reconnect_delay(m);
  co_return common::Result<void>();
}

// One pass of the connection loop: connect, subscribe, read until the
// connection fails or ends, then wait. The connection is released only after
// the wait, when this pass returns. Fails only when the notifier must stop.
LoopAwaitable<common::Result<void>> run_connection_pass(const Monitor& m) {
  // The WebSocket layer answers a ping or close frame once this returns; a
  // line that cannot be written ends the connection's read at once, and the
  // failure is passed up from there.
  std::optional<common::Error> console_failure;
  const auto on_control_frame = [&console = m.console, &console_failure] {
    auto written = console.write("Received other message type\n");
    if (!written) console_failure = written.error();
    return written.has_value();
  };
  begin_step(m, m.feed_settings.open_timeout);
  OpenedFeed opened = co_await open_feed_connection(m.feed_settings, m.tls, on_control_frame);
  if (!opened.connection)
    co_return co_await end_pass(
        m, fmt::format("Failed to connect, {}. Retrying in 5 seconds...\n", opened.connection.error().message));
  FeedConnection& connection = **opened.connection;
  if (auto written = m.console.write(
          fmt::format("Connected to {}! HTTP status: {}\n", opened.url, handshake_status_text(connection)));
      !written)
    co_return written;

  begin_step(m, m.feed_settings.open_timeout);
  if (auto sent = co_await send_subscription(connection); !sent)
    co_return co_await end_pass(
        m, fmt::format("Failed to send initial message: {}. Reconnecting...\n", sent.error().message));

  m.alerts->feed_up();
  if (m.mqtt) m.mqtt->feed_up(MqttOutput::Clock::now());
  LzwDecoder decoder;
  // Read into frame after frame, so that its list of contributions keeps its
  // memory: one allocation and release less per frame (17,838 -> 17,450
  // instructions per frame end to end, callgrind).
  StrikeMessage strike;
  // From here the driver waits for frames (progress, however long the feed
  // stays quiet) and handles them; only a strike in the area starts steps
  // with bounds, and it returns here when done.
  m.steps.wait_for_feed();
  for (;;) {
    FeedEvent event = co_await next_feed_event(connection);
    if (console_failure) co_return *console_failure;
    common::Result<void> handled;
    switch (event.kind) {
      case FeedEvent::Kind::Text: {
        // Quiet is proven only up to the latest frame: a storm whose quiet
        // time is over ends with the first frame after it.
        if (m.alerts->wants_frame()) [[unlikely]] {
          m.alerts->on_frame();
          if (m.mqtt) m.mqtt->storm_moved();
        }
        // The Feed entity notes a frame about once a second.
        if (m.mqtt && m.mqtt->wants_frame()) [[unlikely]]
          m.mqtt->on_frame(MqttOutput::Clock::now());
        common::Result<std::optional<StrikeInArea>> in_area = screen_text_frame(m, decoder, strike, event.data);
        // The record owns its data: an unusually large frame's buffers can go now.
        decoder.release_large_buffers();
        if (!in_area) co_return in_area.error();
        if (*in_area) handled = co_await report_strike(m, **in_area);
        break;
      }
      case FeedEvent::Kind::Binary:
        handled = m.console.write(fmt::format("Received binary: {}\n", byte_list(event.data.substr(0, 10))));
        break;
      case FeedEvent::Kind::Error:
        co_return co_await end_pass(
            m, fmt::format("WebSocket error: {}. Reconnecting in 5 seconds...\n", event.error));
      case FeedEvent::Kind::Closed:
        co_return co_await end_pass(m, "WebSocket closed. Reconnecting in 5 seconds...\n");
    }
    if (!handled) co_return handled;
  }
}

LoopAwaitable<common::Result<void>> connection_loop(const Monitor& m) {
  // The first connection watches around where the user is: a retained
  // position is taken first.
  if (m.follower) {
    begin_step(m, FIRST_POSITION_WAIT);
    co_await m.follower->first_position(std::chrono::steady_clock::now() + FIRST_POSITION_WAIT);
  }
  for (;;)
    if (auto pass = co_await run_connection_pass(m); !pass) co_return pass;
}

// A part that is not configured: it waits until the group is cancelled.
LoopAwaitable<common::Result<void>> absent_part() {
  LoopTimer timer(co_await asio::this_coro::executor, LoopTimer::time_point::max());
  co_await timer.async_wait(use_loop_awaitable);
  co_return common::Result<void>();
}

LoopAwaitable<common::Result<void>> endless(LoopAwaitable<void> task) {
  co_await std::move(task);
  co_return common::Result<void>();
}

// Plain functions, not conditional expressions inside the co_await below:
// g++ 12 mishandles the temporaries of a co_await inside one.
LoopAwaitable<common::Result<void>> mqtt_part(MqttOutput* mqtt) { return mqtt ? mqtt->run() : absent_part(); }
LoopAwaitable<common::Result<void>> mqtt_client_part(MqttOutput* mqtt) {
  return mqtt ? endless(mqtt->client().run()) : absent_part();
}
LoopAwaitable<common::Result<void>> keeper_part(StormKeeper* keeper) { return keeper ? keeper->run() : absent_part(); }
LoopAwaitable<common::Result<void>> follower_part(CentreFollower* follower) {
  return follower ? follower->run() : absent_part();
}
LoopAwaitable<common::Result<void>> watchdog_part(const StepWatch& steps,
                                                  std::optional<std::chrono::microseconds> interval) {
  return interval ? endless(feed_service_watchdog(steps, *interval)) : absent_part();
}

// A stop asked for by SIGTERM or SIGINT, only when something runs beside the
// feed (queued alerts, the MQTT output): every other part goes on until
// queued rounds have gone out and MQTT has said goodbye, or ORDERLY_STOP_TIME
// has passed. Its end is the only one without an error.
LoopAwaitable<common::Result<void>> stop_on_signal(const Monitor& m, int& signal_number) {
  asio::basic_signal_set<RunLoop::executor_type> signals(co_await asio::this_coro::executor, SIGTERM, SIGINT);
  signal_number = co_await signals.async_wait(use_loop_awaitable);
  const auto deadline = std::chrono::steady_clock::now() + ORDERLY_STOP_TIME;
  co_await m.alerts->wait_sent(deadline);
  if (m.mqtt) co_await m.mqtt->say_goodbye(deadline);
  if (m.keeper) co_return m.keeper->write_last();
  co_return common::Result<void>();
}

LoopAwaitable<common::Result<void>> signal_part(const Monitor& m, int& signal_number) {
  if (m.alerts->queued() || m.mqtt) return stop_on_signal(m, signal_number);
  return absent_part();
}

// Every long-lived task of the notifier, run as one group owned by the
// driver: the feed's connection loop, the alert sender, the place lookups and
// the policy's clock, the MQTT output and its client, the state file's
// keeper, the centre's follower, the service watchdog, the signal watch.
// Each runs until it fails (only the console or the clock can make it) or,
// the signal watch, until an orderly stop is done; the first to end cancels
// the others, and the group returns once all have ended, so that nothing of
// theirs outlives the objects it uses. Success means an orderly stop.
LoopAwaitable<common::Result<void>> run_parts(const Monitor& m,
                                              std::optional<std::chrono::microseconds> watchdog_interval,
                                              int& signal_number) {
  const auto ex = co_await asio::this_coro::executor;
  auto feed = asio::co_spawn(ex, connection_loop(m), asio::deferred);
  auto sender = asio::co_spawn(ex, m.alerts->run_sender(), asio::deferred);
  auto lookups = asio::co_spawn(ex, m.alerts->run_lookups(), asio::deferred);
  auto policy_clock = asio::co_spawn(ex, endless(m.alerts->run_clock()), asio::deferred);
  auto mqtt = asio::co_spawn(ex, mqtt_part(m.mqtt), asio::deferred);
  auto mqtt_client = asio::co_spawn(ex, mqtt_client_part(m.mqtt), asio::deferred);
  auto keeper = asio::co_spawn(ex, keeper_part(m.keeper), asio::deferred);
  auto follower = asio::co_spawn(ex, follower_part(m.follower), asio::deferred);
  auto watchdog = asio::co_spawn(ex, watchdog_part(m.steps, watchdog_interval), asio::deferred);
  auto signal_watch = asio::co_spawn(ex, signal_part(m, signal_number), asio::deferred);
  auto [order, e0, r0, e1, r1, e2, r2, e3, r3, e4, r4, e5, r5, e6, r6, e7, r7, e8, r8, e9, r9] =
      co_await asio::experimental::make_parallel_group(std::move(feed), std::move(sender), std::move(lookups),
                                                       std::move(policy_clock), std::move(mqtt),
                                                       std::move(mqtt_client), std::move(keeper),
                                                       std::move(follower), std::move(watchdog),
                                                       std::move(signal_watch))
          .async_wait(asio::experimental::wait_for_one(), use_loop_awaitable);
  const std::exception_ptr failures[] = {e0, e1, e2, e3, e4, e5, e6, e7, e8, e9};
  common::Result<void>* results[] = {&r0, &r1, &r2, &r3, &r4, &r5, &r6, &r7, &r8, &r9};
  if (failures[order[0]]) std::rethrow_exception(failures[order[0]]);
  co_return std::move(*results[order[0]]);
}

}  // namespace


LoopAwaitable<common::Result<OrderlyStop>> run_notifier(const NotifierSetup& setup, Console& console) {
  const auto executor = co_await asio::this_coro::executor;
  auto http = AsyncHttp::create(executor, setup.roots);
  if (!http) co_return http.error().wrapped("starting the HTTP client");

  StepWatch steps;
  // The one watched area; a centre that follows the user moves it.
  WatchedArea area = watched_area(setup.args);
  Monitor monitor{setup.args, area,        setup.alerts, setup.catalogue, setup.feed, *setup.feed_tls,
                  console,    **http,      setup.http,   steps};
  AlertPipeline alerts(setup.alerts, **http, setup.http, setup.budget, console, executor);
  monitor.alerts = &alerts;
  std::unique_ptr<MqttOutput> mqtt;
  if (setup.mqtt) {
    auto made = make_mqtt_output(area, alerts.storm(), setup.args.ntfy_topic, *setup.mqtt, setup.roots, console,
                                 executor);
    if (!made) co_return made.error().wrapped("starting the MQTT output");
    mqtt = std::move(*made);
    if (const StormTracker* tracker = alerts.tracker()) mqtt->follow_approach(*tracker);
    monitor.mqtt = mqtt.get();
  }
  // Kept only where there is something to keep: a storm's rules or what
  // home automation shows of it.
  std::unique_ptr<StormKeeper> keeper;
  if (setup.state_file && (alerts.queued() || mqtt)) {
    keeper = std::make_unique<StormKeeper>(
        *setup.state_file,
        StateFileKey{setup.args.ntfy_topic, area.center_lat, area.center_lon, area.delta, area.radius_km},
        storm_quiet_time(setup.args.all_clear_minutes), setup.alerts.languages, alerts, mqtt.get(), console,
        executor);
    if (auto resumed = keeper->resume(); !resumed) co_return resumed.error();
    monitor.keeper = keeper.get();
  }
  std::unique_ptr<CentreFollower> follower;
  if (mqtt && setup.mqtt->centre_topic) {
    follower = std::make_unique<CentreFollower>(*setup.mqtt->centre_topic, area, alerts, *mqtt, keeper.get(), console,
                                                executor);
    mqtt->follow_centre([sink = follower.get()](const MqttMessage& message) { sink->on_message(message); });
    // Where the user was when the notifier stopped, until a newer position comes.
    if (keeper && keeper->kept_centre())
      if (auto resumed = follower->resume_at(keeper->kept_centre()->lat, keeper->kept_centre()->lon); !resumed)
        co_return resumed.error();
    monitor.follower = follower.get();
  }
  notify_service_ready();
  OrderlyStop stopped;
  if (auto ended = co_await run_parts(monitor, setup.watchdog_interval, stopped.signal_number); !ended)
    co_return ended.error();
  stopped.unsent = alerts.unsent();
  co_return stopped;
}

// g++ 12 can pair a coroutine frame's class-specific operator delete with
// the global operator new once enough of the frame is inlined, and warn: a
// false positive, since Asio's awaitable frames allocate and free through
// the same class-specific pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
LoopAwaitable<void> run_monitor(Args args) {
  Console console;
  if (auto printed = print_boot_report(args, console); !printed) stop(printed.error());
  if (const auto warning = circle_cut_warning(args)) {
    // Best effort, as stop's own report: a warning is no reason to stop.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, warning->data(), warning->size());
  }
  const auto setup = read_notifier_setup(std::move(args));
  if (!setup) stop(setup.error());
  const auto stopped = co_await run_notifier(*setup, console);
  if (!stopped) stop(stopped.error());
  // An orderly stop: one line names what could not be sent.
  const char* signal_name = stopped->signal_number == SIGINT ? "SIGINT" : "SIGTERM";
  const std::string line =
      stopped->unsent.empty()
          ? fmt::format("Stopping on {}: every alert went out.\n", signal_name)
          : fmt::format("Stopping on {}: not sent: {}.\n", signal_name, fmt::join(stopped->unsent, ", "));
  if (auto written = console.write_apart(line); !written) stop(written.error());
}
#pragma GCC diagnostic pop

}  // namespace stormlark
