#include "alert_rounds.hpp"

#include "alert_texts.hpp"
#include "push.hpp"
#include "storm_texts.hpp"
#include "utc_time_text.hpp"

#include <fmt/format.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>

namespace stormlark {

namespace {

struct Publication {
  std::string topic;
  LocalizedMessage message;
  boost::json::array actions;
};

Publication strike_publication(const AlertSettings& settings, const std::string& lang, const StrikeRound& round,
                               const std::string& place) {
  LocalizedMessage message = get_localized_message(lang, round.strike, round.used_detector_lines,
                                                   *round.evaluation.distance_km, settings.detector_fetch, place);
  // A round standing for more than its own strike says so.
  if (round.tally.strikes > 1)
    message.body = with_summary_line(message.body, summary_line(lang, round.tally.strikes, round.tally.nearest_km));
  return {settings.ntfy_topic + "-" + lang, std::move(message),
          get_localized_action(lang, round.evaluation.strike_lon, round.evaluation.strike_lat, settings.weather_url)};
}

Publication all_clear_publication(const AlertSettings& settings, const std::string& lang, const AllClearRound& round) {
  return {settings.ntfy_topic + "-" + lang, all_clear_message(lang, round.minutes), {}};
}

}  // namespace

void queue_round(std::deque<AlertRound>& waiting, AlertRound round) {
  if (!waiting.empty() && std::holds_alternative<StrikeRound>(waiting.back()) &&
      std::holds_alternative<StrikeRound>(round)) {
    StrikeTally tally = std::get<StrikeRound>(waiting.back()).tally;
    tally.merge(std::get<StrikeRound>(round).tally);
    std::get<StrikeRound>(round).tally = tally;
    waiting.back() = std::move(round);
  } else {
    waiting.push_back(std::move(round));
  }
}

std::string round_name(const AlertRound& round) {
  if (const auto* strike = std::get_if<StrikeRound>(&round))
    return fmt::format("the alert of {} UTC", iso8601_utc(strike->strike.time).substr(11, 8));
  return "the all-clear";
}

AlertSender::AlertSender(const AlertSettings& settings, AsyncHttp& http, common::HttpLimits push_limits, Console& console,
                         PlaceFinder& places, std::optional<PushBudget> budget, RunLoop::executor_type executor)
    : settings_(settings),
      http_(http),
      push_limits_(push_limits),
      console_(console),
      places_(places),
      budget_(budget),
      wake_(executor),
      idle_(executor, LoopTimer::time_point::max()) {}

void AlertSender::enqueue(AlertRound round) {
  queue_round(waiting_, std::move(round));
  wake_.notify();
}

LoopAwaitable<void> AlertSender::wait_until(PushBudget::Clock::time_point when) {
  if (when <= PushBudget::Clock::now()) co_return;
  LoopTimer timer(co_await boost::asio::this_coro::executor, when);
  co_await timer.async_wait(use_loop_awaitable);
}

std::vector<std::string> AlertSender::unsent() const {
  std::vector<std::string> names;
  if (sending_) names.push_back(*sending_);
  for (const AlertRound& round : waiting_) names.push_back(round_name(round));
  return names;
}

LoopAwaitable<void> AlertSender::wait_idle(PushBudget::Clock::time_point deadline) {
  while ((sending_ || !waiting_.empty()) && PushBudget::Clock::now() < deadline) {
    idle_.expires_at(deadline);
    boost::system::error_code woken;
    co_await idle_.async_wait(boost::asio::redirect_error(use_loop_awaitable, woken));
  }
}

// The round is named while it goes out. Not reset when this is cancelled
// mid-send, on purpose: only the end of the driver's group cancels it,
// unsent() is read after that, and a round cut off there is exactly what it
// must name.
LoopAwaitable<common::Result<void>> AlertSender::send_named(AlertRound round) {
  sending_ = round_name(round);
  auto sent = co_await send_round(std::move(round));
  sending_.reset();
  co_return sent;
}

LoopAwaitable<common::Result<void>> AlertSender::send_now(AlertRound round) {
  auto sent = co_await send_named(std::move(round));
  idle_.cancel();
  co_return sent;
}

LoopAwaitable<common::Result<void>> AlertSender::run() {
  for (;;) {
    if (waiting_.empty()) idle_.cancel();
    // The signal is latched: news of a round already taken wakes this at
    // once, and the queue alone says whether there is work.
    while (waiting_.empty()) co_await wake_.wait();
    AlertRound round = std::move(waiting_.front());
    waiting_.pop_front();
    auto sent = co_await send_named(std::move(round));
    if (!sent) co_return sent;
  }
}

LoopAwaitable<common::Result<void>> AlertSender::send_round(AlertRound round) {
  const std::vector<std::string>& languages = settings_.languages;
  if (languages.empty()) co_return common::Result<void>();

  std::vector<Publication> publications;
  if (auto* strike = std::get_if<StrikeRound>(&round)) {
    // Not a conditional expression: g++ 12 mishandles the temporaries of a
    // co_await inside one.
    std::string place;
    if (strike->place) {
      place = *strike->place;
    } else {
      std::optional<std::string> found =
          co_await places_.find(strike->evaluation.strike_lat, strike->evaluation.strike_lon);
      place = found.value_or("Unknown");
    }
    for (const std::string& lang : languages) publications.push_back(strike_publication(settings_, lang, *strike, place));
  } else {
    for (const std::string& lang : languages)
      publications.push_back(all_clear_publication(settings_, lang, std::get<AllClearRound>(round)));
  }

  using Clock = PushBudget::Clock;
  PushBudget* budget = budget_ ? &*budget_ : nullptr;
  RoundDelivery delivery(publications.size());
  for (;;) {
    const DeliveryStep step = next_delivery_step(delivery, budget, Clock::now());
    if (step.kind == DeliveryStep::Kind::Done) break;
    if (step.kind == DeliveryStep::Kind::Wait) {
      co_await wait_until(step.until);
      continue;
    }
    const Publication& p = publications[step.language];
    auto outcome = co_await send_notification(http_, push_limits_, settings_.push_server, console_, p.topic, p.message.body,
                                              p.message.title, settings_.priority, p.actions);
    if (!outcome) co_return outcome.error();
    on_push_answer(delivery, budget, *outcome, Clock::now());
  }
  co_return common::Result<void>();
}

}  // namespace stormlark
