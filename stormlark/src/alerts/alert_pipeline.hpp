#pragma once
// The one route of every strike inside the area, whatever the options: one
// decision from the alert policy (which also keeps the one record of the
// storm), place names from the one finder, and every round through the one
// sender. The options change what is decided and how, not the route:
//
//   no --cooldown, no --all-clear   every strike is an alert; the driver
//                                   sends each round and waits for it (no
//                                   pacing, no cache, no budget, no retry)
//   --cooldown and/or --all-clear   rounds are queued and sent beside the
//                                   feed, and place names looked up beside
//                                   it too, cached and paced; with
//                                   --cooldown, pushes are kept to the
//                                   server's budget
//
// The driver runs the sender's, the lookups' and the policy clock's tasks
// in its group.

#include "alert_policy.hpp"
#include "alert_rounds.hpp"
#include "alert_sender.hpp"
#include "alert_settings.hpp"
#include "async_http.hpp"
#include "console.hpp"
#include "http_settings.hpp"
#include "place_finder.hpp"
#include "place_lookups.hpp"
#include "push_budget.hpp"
#include "run_loop.hpp"
#include "storm_span.hpp"
#include "storm_tracker.hpp"
#include "storm_watch.hpp"

#include <optional>

namespace stormlark {

class AlertPipeline {
 public:
  AlertPipeline(const AlertSettings& settings, AsyncHttp& http, const HttpSettings& http_settings,
                const PushBudgetSettings& budget_settings, Console& console, RunLoop::executor_type executor);

  // Whether rounds are queued (the alert policy is on) or sent at once.
  bool queued() const { return queued_; }

  // A strike inside, now: what to do with it.
  StrikeDecision on_strike(const StrikeSpot& spot) { return watch_.on_strike(StormWatch::Clock::now(), spot); }
  void feed_up() { watch_.feed_up(StormWatch::Clock::now()); }
  void feed_down() { watch_.feed_down(StormWatch::Clock::now()); }
  // Whether the storm's end waits for a frame: the feed's reader asks this
  // for every frame, and calls on_frame only then.
  bool wants_frame() const { return watch_.wants_frame(); }
  void on_frame() { watch_.on_frame(StormWatch::Clock::now()); }

  // The name for a strike that starts a round, within places_bound() (not
  // queued); the cached name; and, queued, a lookup beside the feed whose
  // name the round waits for when it goes out.
  LoopAwaitable<std::optional<std::string>> find_place(double lat, double lon) { return places_.find(lat, lon); }
  std::optional<std::string> cached_place(double lat, double lon) { return places_.cached(lat, lon); }
  std::chrono::milliseconds places_bound() const { return places_.bound(); }
  std::shared_ptr<PlaceSlot> look_up_place(double lat, double lon, std::int64_t strike_time) {
    return lookups_.request(lat, lon, strike_time);
  }

  // Whether storm cells are followed for approach warnings (--approach).
  bool tracking() const { return tracker_.has_value(); }
  // A strike anywhere, at its position (the feed's corrected one), with the
  // local clock in the feed's nanoseconds: a warning it brings is printed
  // and queued. Only a strike within the tracker's box costs more than a
  // test. Fails only when the console cannot be written.
  common::Result<void> track(std::int64_t time_ns, double lat, double lon, std::int64_t clock_ns) {
    if (!tracker_->may_take(lat, lon)) return {};
    return track_in_range(time_ns, lat, lon, clock_ns);
  }
  // The cells the tracker follows, as of its last look.
  const StormTracker* tracker() const { return tracker_ ? &*tracker_ : nullptr; }

  // A round for an alert: sent before this returns when not queued.
  LoopAwaitable<common::Result<void>> deliver(StrikeRound round);
  // A strike held for a later break-through; it replaces any held before.
  void hold_closer(StrikeRound round) { watch_.hold_closer(std::move(round)); }

  // For an orderly stop: waits until every queued round has gone out, or
  // `deadline`; then names those that have not.
  LoopAwaitable<void> wait_sent(PushBudget::Clock::time_point deadline) { return sender_.wait_idle(deadline); }
  std::vector<std::string> unsent() const { return sender_.unsent(); }

  // The storm's one record.
  const StormSpan& storm() const { return watch_.storm(); }

  // What a later run of the notifier takes up: the running storm with its
  // rules, and each language's strikes not yet told (by the order of
  // --lang). Resumed before the feed is first up.
  std::optional<PolicyMemory> policy_memory() const { return watch_.memory(StormWatch::Clock::now()); }
  std::vector<LaneMemory> lane_memory() const { return sender_.memory(); }
  void resume(const PolicyMemory& memory) { watch_.resume(memory); }
  void resume_lane(std::size_t lane, const StrikeTally& untold) { sender_.resume(lane, untold); }
  // The centre has moved to `lat`, `lon`: the tracker measures from there;
  // with `left_storm` (a long move) the running storm ends without an
  // all-clear.
  void move_centre(double lat, double lon, bool left_storm) {
    if (tracker_) tracker_->move_centre(lat, lon);
    if (left_storm) watch_.leave_storm();
  }
  // Whether anything may change without a strike: a storm to end, or
  // rounds to send.
  bool busy() const { return storm().active() || !sender_.idle(); }

  // The tasks: the sender's and the lookups' (only queued rounds give them
  // work) and the policy's clock.
  LoopAwaitable<common::Result<void>> run_sender() { return sender_.run(); }
  LoopAwaitable<common::Result<void>> run_lookups() { return lookups_.run(); }
  LoopAwaitable<void> run_clock() { return watch_.run(); }

 private:
  // Queues the round; a strike round goes with its name, or a lookup of it.
  void hand_over(AlertRound round);
  common::Result<void> track_in_range(std::int64_t time_ns, double lat, double lon, std::int64_t clock_ns);

  bool queued_;
  Console& console_;
  std::optional<StormTracker> tracker_;
  std::vector<ApproachWarning> warnings_;  // kept for its memory
  // In this order: each refers to those before it.
  PlaceFinder places_;
  PlaceLookups lookups_;
  AlertSender sender_;
  StormWatch watch_;
};

}  // namespace stormlark
