/*
 * Turns position messages into moves of the one shared watched area. on_message queues a message
 * and signals run, which drains the queue through take; take parses a message, judges its distance
 * from the present centre and, if it counts, has move_to pass the new centre on. At start-up
 * first_position polls a flag that take sets, so run must be going beside it.
 */
#include "centre_follower.hpp"

#include "centre_fix.hpp"
#include "centre_move.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace stormlark {

CentreFollower::CentreFollower(std::string topic, WatchedArea& area, AlertPipeline& alerts, MqttOutput& mqtt,
                               StormKeeper* keeper, Console& console, RunLoop::executor_type executor)
    : topic_(std::move(topic)),
      area_(area),
      alerts_(alerts),
      mqtt_(mqtt),
      keeper_(keeper),
      console_(console),
      arrived_(executor) {}

void CentreFollower::on_message(const MqttMessage& message) {
  // Only the newest position matters; a burst of them is one move.
  waiting_.push_back(message);
  // A 17th waiting message pushes out the oldest; run takes the rest in order, each judged against
  // the centre left by the one before.
  if (waiting_.size() > 16) waiting_.pop_front();
  arrived_.notify();
}

void CentreFollower::move_to(double lat, double lon, bool left_storm) {
  // Assigned through the reference, so every holder of the area sees it, and first, because the
  // MQTT output is handed the new area below.
  area_ = moved_area(area_, lat, lon);
  alerts_.move_centre(lat, lon, left_storm);
  mqtt_.move_centre(area_);
  if (left_storm) mqtt_.storm_moved();
  if (keeper_) keeper_->move_centre(lat, lon);
}

// Leaves taken_ unset, so first_position still waits for a newer position afterwards.
common::Result<void> CentreFollower::resume_at(double lat, double lon) {
  if (judge_centre_move(area_, lat, lon) == CentreMove::Ignored) return {};
  move_to(lat, lon, false);
  return console_.write_apart(fmt::format("Centre moved to {:.5f}, {:.5f}\n", lat, lon));
}

common::Result<void> CentreFollower::take(const MqttMessage& message) {
  const auto fix = read_centre_fix(message.payload);
  if (!fix)
    return console_.write_apart(
        fmt::format("Centre message on {} ignored: {}; the centre stays\n", topic_, fix.error().message));
  // Set before the distance check, so a position too near to move the centre also ends the
  // start-up wait; an unreadable one does not.
  taken_ = true;
  const CentreMove move = judge_centre_move(area_, fix->lat, fix->lon);
  if (move == CentreMove::Ignored) return {};
  // Asked before move_to, which tells the alerts that the storm is left.
  const bool storm_left = move == CentreMove::LeftStorm && alerts_.storm().active();
  move_to(fix->lat, fix->lon, move == CentreMove::LeftStorm);
  if (auto said = console_.write_apart(fmt::format("Centre moved to {:.5f}, {:.5f}\n", fix->lat, fix->lon)); !said)
    return said;
  if (storm_left)
    return console_.write_apart(
        "The storm at the old centre is left behind, with no all-clear: the next strike inside starts a new one\n");
  return {};
}

LoopAwaitable<common::Result<void>> CentreFollower::run() {
  for (;;) {
    co_await arrived_.wait();
    while (!waiting_.empty()) {
      const MqttMessage message = std::move(waiting_.front());
      waiting_.pop_front();
      if (auto taken = take(message); !taken) co_return taken;
    }
  }
}

LoopAwaitable<void> CentreFollower::first_position(std::chrono::steady_clock::time_point deadline) {
  LoopTimer timer(co_await boost::asio::this_coro::executor);
  std::optional<std::chrono::steady_clock::time_point> connected_at;
  while (!taken_ && std::chrono::steady_clock::now() < deadline) {
    const auto now = std::chrono::steady_clock::now();
    if (mqtt_.connected()) {
      // The grace runs from the first look that finds a connection: seen at 2.0 s, it ends at 3.0
      // s. A lost connection starts it afresh.
      if (!connected_at) connected_at = now;
      if (now >= *connected_at + RETAINED_POSITION_GRACE) co_return;
    } else {
      connected_at.reset();
    }
    // A short look, at start-up only: the broker's answer and its retained
    // message come within moments of each other.
    timer.expires_after(std::chrono::milliseconds(100));
    co_await timer.async_wait(boost::asio::as_tuple(use_loop_awaitable));
  }
}

}  // namespace stormlark
