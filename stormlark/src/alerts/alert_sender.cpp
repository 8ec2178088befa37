/*
 * Turns alert rounds into push notifications, one per configured language, along two paths.
 * send_now() builds and sends a round at once and stops at the first failure; enqueue() hands it
 * to the lanes, where run() asks for the next step, waits or pushes one lane, and reports the
 * answer back. Both paths build their text through publication_for(). Two timers double as
 * signals: cancelling wake_ rouses run(), cancelling idle_ rouses wait_idle(), and both look at
 * the state again after waking.
 */
#include "alert_sender.hpp"

#include "alert_texts.hpp"
#include "approach_texts.hpp"
#include "place_lookups.hpp"
#include "storm_span.hpp"
#include "storm_texts.hpp"

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace stormlark {

namespace {

// One language's push, ready to send; an empty actions array means a push without buttons.
struct Publication {
  std::string topic;
  LocalizedMessage message;
  boost::json::array actions;
};

// A round standing for more than its own strike says so; one that goes out
// late says that too.
Publication strike_publication(const AlertSettings& settings, const std::string& lang, const StrikeRound& round,
                               const std::string& place, const DeliveryLanes::Outgoing* sent) {
  // The distance is dereferenced unchecked, so a strike round must have it set before it gets
  // here.
  LocalizedMessage message = get_localized_message(lang, round.strike, round.used_detector_lines,
                                                   *round.evaluation.distance_km, settings.detector_fetch, place);
  if (round.tally.strikes > 1)
    message.body =
        with_summary_line(message.body, summary_line(lang, round.tally.strikes, round.tally.nearest.distance_km));
  // `sent` is null when the call comes from send_now(), so the late line can appear only on a
  // round that went through the lanes.
  if (sent && sent->late) message.body = with_summary_line(message.body, late_line(lang, *sent->late, sent->late_reason));
  return {settings.ntfy_topic + "-" + lang, std::move(message),
          get_localized_action(lang, round.evaluation.strike_lon, round.evaluation.strike_lat, settings.weather_url)};
}

Publication summary_publication(const AlertSettings& settings, const std::string& lang, const SummaryRound& round) {
  const StrikeSpot& nearest = round.tally.nearest;
  // Each language has its own topic: the base topic "t" and the language "en" give "t-en".
  return {settings.ntfy_topic + "-" + lang, storm_summary_message(lang, round.tally.strikes, nearest.distance_km),
          get_localized_action(lang, nearest.lon, nearest.lat, settings.weather_url)};
}

Publication approach_publication(const AlertSettings& settings, const std::string& lang, const ApproachRound& round) {
  const ApproachWarning& warning = round.warning;
  return {settings.ntfy_topic + "-" + lang, approach_message(lang, warning, settings.radius_km.value_or(0)),
          get_localized_action(lang, warning.cell_lon, warning.cell_lat, settings.weather_url)};
}

Publication all_clear_publication(const AlertSettings& settings, const std::string& lang) {
  const AllClearScope scope{settings.radius_km, settings.half_width_deg, storm_quiet_time(settings.all_clear_minutes)};
  // No buttons, since an all-clear has no position to open on a map.
  return {settings.ntfy_topic + "-" + lang, all_clear_message(lang, scope), {}};
}

// The strike round's place: known at once, or found by the lookup under
// way, or "Unknown" (the lanes wait for the lookup no longer than its
// deadline).
std::string place_of(const StrikeRound& round) {
  if (round.place) return *round.place;
  if (round.pending_place && round.pending_place->name()) return *round.pending_place->name();
  return "Unknown";
}

Publication publication_for(const AlertSettings& settings, const std::string& lang, const AlertRound& round,
                            const DeliveryLanes::Outgoing* sent) {
  if (const auto* strike = std::get_if<StrikeRound>(&round))
    return strike_publication(settings, lang, *strike, place_of(*strike), sent);
  if (const auto* summary = std::get_if<SummaryRound>(&round)) return summary_publication(settings, lang, *summary);
  if (const auto* approach = std::get_if<ApproachRound>(&round)) return approach_publication(settings, lang, *approach);
  // Whatever is none of the three kinds above goes out as an all-clear, so a new kind of round
  // needs its own branch before this line.
  return all_clear_publication(settings, lang);
}

std::string tries_text(int tries) { return tries == 1 ? "1 try" : fmt::format("{} tries", tries); }

}  // namespace

// There is one lane per entry in settings.languages, and the lane number is the index into that
// list. The settings are kept by reference, so they must outlive the sender and the list must keep
// its size and order.
AlertSender::AlertSender(const AlertSettings& settings, AsyncHttp& http, common::HttpLimits push_limits,
                         Console& console, std::optional<PushBudget> budget, RunLoop::executor_type executor)
    : settings_(settings),
      http_(http),
      push_limits_(push_limits),
      console_(console),
      lanes_(settings.languages.size(), budget),
      wake_(executor, LoopTimer::time_point::max()),
      idle_(executor, LoopTimer::time_point::max()) {}

void AlertSender::enqueue(const AlertRound& round) {
  // Without languages there are no lanes to take the round, so it is dropped.
  if (settings_.languages.empty()) return;
  lanes_.queue(round);
  wake();
}

void AlertSender::wake() {
  // The flag comes with the cancel because a cancel reaches only a wait already under way; a wake
  // that arrives while run() is busy pushing would otherwise be lost.
  woken_ = true;
  wake_.cancel();
}

std::vector<std::string> AlertSender::unsent() const {
  std::vector<std::string> names;
  if (sending_now_) names.push_back(*sending_now_);
  for (std::string& name : lanes_.unsent()) names.push_back(std::move(name));
  return names;
}

LoopAwaitable<void> AlertSender::wait_idle(PushBudget::Clock::time_point deadline) {
  // idle_ can be cancelled while the other path still has work, so both conditions are tested
  // again after each wake. A deadline already past returns without waiting.
  while ((sending_now_ || !lanes_.idle()) && PushBudget::Clock::now() < deadline) {
    idle_.expires_at(deadline);
    boost::system::error_code woken;
    co_await idle_.async_wait(boost::asio::redirect_error(use_loop_awaitable, woken));
  }
}

// The round is taken by value so that it lives in the coroutine's frame across the awaits below.
LoopAwaitable<common::Result<void>> AlertSender::send_now(AlertRound round) {
  sending_now_ = round_name(round);
  for (const std::string& lang : settings_.languages) {
    const Publication p = publication_for(settings_, lang, round, nullptr);
    auto outcome = co_await send_notification(http_, push_limits_, settings_.push_server, console_, p.topic,
                                              p.message.body, p.message.title, settings_.priority, p.actions);
    // The first failed push ends the round: the languages after it are not tried.
    if (!outcome) co_return outcome.error();
  }
  // The name must be cleared before the cancel, or wait_idle() would wake, still see a round under
  // way and go back to waiting.
  sending_now_.reset();
  idle_.cancel();
  co_return common::Result<void>();
}

// Returns when wake() has been called or `until` has come, and throws when the coroutine itself is
// cancelled.
LoopAwaitable<void> AlertSender::wait_until_woken(PushBudget::Clock::time_point until) {
  if (!woken_) {
    wake_.expires_at(until);
    // wake() ends this wait with an error code as a matter of course, so the code is taken as a
    // value instead of an exception.
    co_await wake_.async_wait(boost::asio::as_tuple(use_loop_awaitable));
    // Woken early by enqueue(), or cancelled: a cancelled waiter must leave.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (!woken_ && state.cancelled() != boost::asio::cancellation_type::none)
      throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
  // Wakes that came since the last wait count as one, which is enough because run() asks the lanes
  // afresh after each wait.
  woken_ = false;
}

LoopAwaitable<common::Result<void>> AlertSender::push_lane(std::size_t lane) {
  const std::string& lang = settings_.languages[lane];
  // A copy of what goes out now, kept for the report below, since rounds can be queued while the
  // push is awaited.
  const DeliveryLanes::Outgoing sent = lanes_.outgoing(lane, PushBudget::Clock::now());
  const Publication p = publication_for(settings_, lang, sent.round, &sent);
  const PushOutcome outcome = co_await push_publication(http_, push_limits_, settings_.push_server, p.topic,
                                                        p.message.body, p.message.title, settings_.priority, p.actions);
  // The clock is read again because the push may have taken a while, and pauses and retries should
  // count from the answer.
  const DeliveryLanes::News news = lanes_.on_answer(lane, outcome, PushBudget::Clock::now());
  // All lines about one push are gathered and written in a single call, so that other output
  // cannot come between them.
  std::string lines = outcome_line(outcome, settings_.push_server, p.topic) + round_kind_suffix(sent.round) + "\n";
  if (news.pause)
    lines += fmt::format("Pushes paused for {} s: the push server asked to wait ({})\n", news.pause->count(),
                         outcome.failure);
  if (news.gave_up)
    lines += fmt::format("Gave up on {} for {} after {}: {}\n", *news.gave_up, p.topic, tries_text(news.tries),
                         outcome.failure);
  // A failed push is not an error here, as the lanes have already dealt with it; only the console
  // write decides the result.
  co_return console_.write_apart(lines);
}

LoopAwaitable<common::Result<void>> AlertSender::run() {
  for (;;) {
    // Checked on every turn, so wait_idle() is roused once the last push has been answered.
    if (lanes_.idle()) idle_.cancel();
    const DeliveryLanes::Step step = lanes_.next(PushBudget::Clock::now());
    switch (step.kind) {
      case DeliveryLanes::Step::Kind::Idle:
        co_await wait_until_woken(LoopTimer::time_point::max());
        break;
      case DeliveryLanes::Step::Kind::Wait:
        co_await wait_until_woken(step.until);
        break;
      case DeliveryLanes::Step::Kind::Push:
        // Pushes are awaited one at a time, so a slow answer for one language holds up the others.
        if (auto pushed = co_await push_lane(step.lane); !pushed) co_return pushed;
        break;
    }
  }
}

}  // namespace stormlark
