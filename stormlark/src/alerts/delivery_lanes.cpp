#include "delivery_lanes.hpp"

#include "place_lookups.hpp"

#include <algorithm>
#include <cstdint>

namespace stormlark {

std::optional<std::chrono::seconds> requested_pause(const PushOutcome& outcome) {
  if (outcome.status != 429 && (outcome.accepted || !outcome.retry_after)) return std::nullopt;
  return std::min<std::chrono::seconds>(outcome.retry_after.value_or(std::chrono::seconds(0)), MAX_RETRY_AFTER);
}

namespace {

// Whether trying again may help: the server failed or did not answer, or
// asked to wait. Any other refusal would only be refused again.
bool worth_retrying(const PushOutcome& answer) {
  return answer.status == 0 || answer.status >= 500 || answer.status == 408 || answer.status == 429 ||
         answer.retry_after.has_value();
}

// Until when a round waits for its place name: none once it is known.
std::optional<DeliveryLanes::Clock::time_point> place_deadline(const AlertRound& round) {
  const auto* strike = std::get_if<StrikeRound>(&round);
  if (!strike || strike->place || !strike->pending_place || strike->pending_place->settled()) return std::nullopt;
  return strike->pending_place->deadline();
}

}  // namespace

bool DeliveryLanes::waits_for_place(const Pending& pending, Clock::time_point now) {
  return place_deadline(pending.round) && pending.place_by && now < *pending.place_by;
}

DeliveryLanes::DeliveryLanes(std::size_t languages, std::optional<PushBudget> budget)
    : lanes_(languages), budget_(budget) {}

void DeliveryLanes::queue(const AlertRound& round) {
  for (Lane& lane : lanes_) queue_into(lane, round);
}

void DeliveryLanes::queue_into(Lane& lane, const AlertRound& round) {
  // The round on its way cannot change any more.
  const bool back_open = !lane.waiting.empty() && !(lane.sending && lane.waiting.size() == 1);
  Pending* back = back_open ? &lane.waiting.back() : nullptr;
  const bool back_tells_strikes = back && round_tally(back->round) != nullptr;
  if (const auto* approach = std::get_if<ApproachRound>(&round)) {
    // A newer warning of the same cell says what the waiting one would,
    // only more recently.
    for (Pending& pending : lane.waiting) {
      if (&pending == &lane.waiting.front() && lane.sending) continue;
      const auto* waiting = std::get_if<ApproachRound>(&pending.round);
      if (waiting && waiting->warning.cell == approach->warning.cell) {
        pending.round = round;
        pending.tries = 0;
        return;
      }
    }
    lane.waiting.push_back({round, 0, std::nullopt, std::nullopt, std::nullopt});
    return;
  }
  if (std::holds_alternative<AllClearRound>(round)) {
    // A strike report after its storm has ended would read as news.
    if (back_tells_strikes) back->round = as_summary(std::move(back->round));
    lane.waiting.push_back({round, 0, std::nullopt, std::nullopt, std::nullopt});
    return;
  }
  if (back_tells_strikes) {
    const auto newer_place_by = place_deadline(round);
    if (newer_place_by && (!back->place_by || *newer_place_by < *back->place_by)) back->place_by = newer_place_by;
    back->round = merge_rounds(std::move(back->round), round);
    // Tries count for what is sent: the newer round gets its own, at the
    // time the one it replaces was to be tried again.
    back->tries = 0;
    return;
  }
  lane.waiting.push_back({round, 0, std::nullopt, std::nullopt, place_deadline(round)});
}

void DeliveryLanes::hold_fronts(const std::vector<std::size_t>& lanes, LateReason reason) {
  for (const std::size_t i : lanes) {
    std::optional<LateReason>& held_by = lanes_[i].waiting.front().held_by;
    // A server's own words say more than the budget's pacing.
    if (!held_by || reason != LateReason::RateLimit) held_by = reason;
  }
}

DeliveryLanes::Step DeliveryLanes::next(Clock::time_point now) {
  std::vector<std::size_t> ready;
  std::optional<Clock::time_point> next_look;
  for (std::size_t i = 0; i < lanes_.size(); ++i) {
    const Lane& lane = lanes_[i];
    if (lane.waiting.empty() || lane.sending) continue;
    const Pending& front = lane.waiting.front();
    std::optional<Clock::time_point> not_before;
    if (front.retry_at && *front.retry_at > now) not_before = front.retry_at;
    if (waits_for_place(front, now)) not_before = std::max(not_before.value_or(now), *front.place_by);
    if (!not_before)
      ready.push_back(i);
    else if (!next_look || *not_before < *next_look)
      next_look = not_before;
  }
  if (ready.empty()) return next_look ? Step{Step::Kind::Wait, *next_look, 0} : Step{};
  const auto sooner = [&next_look](Clock::time_point when) { return next_look ? std::min(when, *next_look) : when; };

  if (paused_until_ && *paused_until_ > now) {
    hold_fronts(ready, LateReason::ServerAskedToWait);
    return {Step::Kind::Wait, *paused_until_, 0};
  }
  for (const std::size_t i : ready) {
    if (lanes_[i].paid || !budget_) {
      lanes_[i].sending = true;
      return {Step::Kind::Push, {}, i};
    }
  }
  // The ready lanes are paid for together, once all of them fit.
  if (!budget_ready_ || budget_ready_for_ != ready.size()) {
    budget_ready_ = budget_->ready_at(static_cast<std::uint32_t>(ready.size()), now);
    budget_ready_for_ = ready.size();
  }
  if (*budget_ready_ > now) {
    hold_fronts(ready, LateReason::RateLimit);
    return {Step::Kind::Wait, sooner(*budget_ready_), 0};
  }
  budget_->spend(static_cast<std::uint32_t>(ready.size()), now);
  budget_ready_.reset();
  for (const std::size_t i : ready) lanes_[i].paid = true;
  lanes_[ready.front()].sending = true;
  return {Step::Kind::Push, {}, ready.front()};
}

DeliveryLanes::Outgoing DeliveryLanes::outgoing(std::size_t lane_index, Clock::time_point now) const {
  const Lane& lane = lanes_[lane_index];
  const Pending& front = lane.waiting.front();
  Outgoing out{front.round, std::nullopt, front.held_by.value_or(LateReason::RateLimit)};
  StrikeTally* tally = round_tally(out.round);
  if (!tally) return out;
  const auto* strike = std::get_if<StrikeRound>(&out.round);
  if (!(strike && strike->starts_storm)) {
    StrikeTally counted = lane.unreported;
    counted.merge(*tally);
    *tally = counted;
  }
  // A summary is late by design (it waits for the cooldown's end); a strike
  // report is news only while it is fresh.
  const auto late = now - tally->newest.seen;
  if (strike && late > LATE_AFTER) out.late = std::chrono::duration_cast<std::chrono::seconds>(late);
  return out;
}

DeliveryLanes::News DeliveryLanes::on_answer(std::size_t lane_index, const PushOutcome& answer, Clock::time_point now) {
  Lane& lane = lanes_[lane_index];
  lane.sending = false;
  lane.paid = false;
  News news;
  if (answer.accepted) {
    lane.unreported = {};
    lane.waiting.pop_front();
    return news;
  }

  Pending& front = lane.waiting.front();
  ++front.tries;
  const std::optional<std::chrono::seconds> pause = requested_pause(answer);
  if (pause) {
    paused_until_ = std::max(paused_until_.value_or(now), now + *pause);
    if (budget_) budget_->refused(now, now + *pause);
    // The bucket is empty now: whatever it had paid for is paid for again.
    for (Lane& other : lanes_) other.paid = false;
    budget_ready_.reset();
    front.held_by = LateReason::ServerAskedToWait;
    if (*pause > std::chrono::seconds::zero()) news.pause = *pause;
  }
  if (!worth_retrying(answer) || front.tries >= MAX_PUSH_TRIES) {
    news.gave_up = round_name(front.round);
    news.tries = front.tries;
    // Its strikes are counted into the lane's next round; an all-clear
    // given up still ends what there was to count.
    const Outgoing given_up = outgoing(lane_index, now);
    const StrikeTally* tally = round_tally(given_up.round);
    if (tally)
      lane.unreported = *tally;
    else if (std::holds_alternative<AllClearRound>(given_up.round))
      lane.unreported = {};
    lane.waiting.pop_front();
    return news;
  }
  const std::chrono::seconds wait =
      pause && *pause > std::chrono::seconds::zero() ? *pause : RETRY_DELAYS[static_cast<std::size_t>(front.tries - 1)];
  front.retry_at = now + wait;
  if (!pause) front.held_by = LateReason::TriesFailed;
  // A newer round that came while this one was on its way takes its place
  // now, as one that comes while it backs off would.
  if (lane.waiting.size() > 1 && round_tally(front.round) && round_tally(lane.waiting[1].round)) {
    Pending newer = std::move(lane.waiting[1]);
    newer.round = merge_rounds(std::move(front.round), std::move(newer.round));
    newer.retry_at = front.retry_at;
    newer.held_by = front.held_by;
    lane.waiting.pop_front();
    lane.waiting.front() = std::move(newer);
  }
  return news;
}

bool DeliveryLanes::idle() const {
  return std::all_of(lanes_.begin(), lanes_.end(), [](const Lane& lane) { return lane.waiting.empty(); });
}

std::vector<LaneMemory> DeliveryLanes::memory() const {
  std::vector<LaneMemory> memories;
  for (const Lane& lane : lanes_) {
    LaneMemory memory{lane.unreported, {}};
    // Counted as outgoing() would count them, one round after the other.
    for (const Pending& pending : lane.waiting) {
      memory.unsent.push_back(round_name(pending.round));
      const StrikeTally* tally = round_tally(pending.round);
      const auto* strike = std::get_if<StrikeRound>(&pending.round);
      if (std::holds_alternative<AllClearRound>(pending.round))
        memory.untold = {};  // the all-clear ends what there was to count
      else if (!tally)
        continue;
      else if (strike && strike->starts_storm)
        memory.untold = *tally;
      else
        memory.untold.merge(*tally);
    }
    memories.push_back(std::move(memory));
  }
  return memories;
}

void DeliveryLanes::resume(std::size_t lane, const StrikeTally& untold) {
  if (lane < lanes_.size()) lanes_[lane].unreported = untold;
}

std::vector<std::string> DeliveryLanes::unsent() const {
  // Lanes hold the same rounds in the same order, some further on than
  // others: each round named once, those on their way first.
  std::vector<std::string> names;
  const auto add = [&names](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  };
  for (const Lane& lane : lanes_)
    if (!lane.waiting.empty()) add(round_name(lane.waiting.front().round));
  for (const Lane& lane : lanes_)
    for (const Pending& pending : lane.waiting) add(round_name(pending.round));
  return names;
}

}  // namespace stormlark
