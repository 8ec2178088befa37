#pragma once
// Queued rounds on their way out, one lane per language: which push goes
// next, and what each answer changes. Pure, over a clock the caller passes
// in: the sender's coroutine does the waiting and the pushes, and the rules
// can be tried on a sequence of answers without a server or a wait.
//
// - A pause the server asks for (a 429, or any refusal with a Retry-After)
//   holds every lane: no request goes out before it ends.
// - A push that fails otherwise (a 5xx, a 408, no answer) is tried again in
//   its own lane after 5, 15 and 45 s, and then given up; the other lanes go
//   on meanwhile. A refusal that a retry cannot mend (another 4xx) is given
//   up at once.
// - A strike round that comes while the one before it still waits in its
//   lane (for its turn, or for its retry) replaces it, standing for the
//   strikes of both; a storm's end turns a strike round still waiting into
//   a summary, which goes out before the all-clear.
// - A lane's summary line counts from the last round that lane's push
//   server accepted: the strikes of a round given up are counted into the
//   next.
// - With a push budget, first tries are paid for together, all the lanes
//   that are ready at once, so a round reaches every language or none yet.
// - A strike round whose place name is still being looked up waits for it
//   until the lookup's deadline, at the latest that of the oldest round it
//   has replaced, so that newer strikes cannot hold a language back for
//   good.

#include "alert_rounds.hpp"
#include "push.hpp"
#include "push_budget.hpp"
#include "storm_texts.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace stormlark {

// A push is tried at most this many times.
inline constexpr int MAX_PUSH_TRIES = 4;
// The waits before the second, third and fourth tries after a failure.
inline constexpr std::array<std::chrono::seconds, 3> RETRY_DELAYS{std::chrono::seconds(5), std::chrono::seconds(15),
                                                                  std::chrono::seconds(45)};
// The longest pause a server's Retry-After can ask for: the value is the
// peer's, and a date years ahead would otherwise stop every later alert.
inline constexpr std::chrono::minutes MAX_RETRY_AFTER{10};
// A strike round that goes out later than this after its newest strike says so.
inline constexpr std::chrono::seconds LATE_AFTER{60};

// The pause a push's answer asks for: none for an answer that does not ask
// to wait (a 429, or any refusal with a Retry-After), else its Retry-After
// (zero without one), at most MAX_RETRY_AFTER.
std::optional<std::chrono::seconds> requested_pause(const PushOutcome& outcome);

// What one language's lane leaves for a later run of the notifier.
struct LaneMemory {
  // The strikes of the storm that no round the lane's server accepted has
  // told of: those of rounds given up and of rounds still waiting.
  StrikeTally untold;
  std::vector<std::string> unsent;  // its rounds not sent, oldest first
};

class DeliveryLanes {
 public:
  using Clock = PushBudget::Clock;

  DeliveryLanes(std::size_t languages, std::optional<PushBudget> budget);

  // Puts the round at the end of every lane.
  void queue(const AlertRound& round);

  struct Step {
    enum class Kind {
      Idle,  // nothing to send: wait for a round
      Wait,  // until `until`, or a round
      Push,  // the front of lane `lane`: outgoing(lane) says what
    };
    Kind kind = Kind::Idle;
    Clock::time_point until{};
    std::size_t lane = 0;
  };
  // What to do at `now`. A Push is on its way until on_answer.
  Step next(Clock::time_point now);

  // The front of `lane` as it goes out at `now`: its strikes counted from
  // the lane's last accepted round, and why it is late, if it is.
  struct Outgoing {
    AlertRound round;
    std::optional<std::chrono::seconds> late;
    LateReason late_reason = LateReason::RateLimit;
  };
  Outgoing outgoing(std::size_t lane, Clock::time_point now) const;

  // What an answer brought that the console tells.
  struct News {
    std::optional<std::chrono::seconds> pause;  // a pause the server asked for, when longer than none
    std::optional<std::string> gave_up;         // the round given up: "the alert of 15:04:05 UTC"
    int tries = 0;                              // with gave_up: how many
  };
  News on_answer(std::size_t lane, const PushOutcome& answer, Clock::time_point now);

  bool idle() const;
  std::vector<LaneMemory> memory() const;
  // Takes up what an earlier run left untold in `lane`: its next round
  // counts those strikes too.
  void resume(std::size_t lane, const StrikeTally& untold);
  // The rounds not sent in every lane yet, oldest first, each named once.
  std::vector<std::string> unsent() const;

 private:
  struct Pending {
    AlertRound round;
    int tries = 0;
    std::optional<Clock::time_point> retry_at;
    std::optional<LateReason> held_by;
    // Until when it waits for its place name, while the lookup is under way.
    std::optional<Clock::time_point> place_by;
  };
  struct Lane {
    std::deque<Pending> waiting;  // the front is the next to go, or on its way
    bool sending = false;
    bool paid = false;  // the budget has paid for the front's next try
    StrikeTally unreported;  // strikes of rounds given up since the last one accepted
  };

  void queue_into(Lane& lane, const AlertRound& round);
  static bool waits_for_place(const Pending& pending, Clock::time_point now);
  void hold_fronts(const std::vector<std::size_t>& lanes, LateReason reason);

  std::vector<Lane> lanes_;
  std::optional<PushBudget> budget_;
  std::optional<Clock::time_point> paused_until_;
  // When the budget lets the ready lanes go, fixed as the wait for it
  // begins: the wait ends then, whatever rounding the bucket's count does.
  std::optional<Clock::time_point> budget_ready_;
  std::size_t budget_ready_for_ = 0;
};

}  // namespace stormlark
