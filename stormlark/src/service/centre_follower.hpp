#pragma once
// A centre that follows the user (STORMLARK_MQTT_CENTER_TOPIC): positions
// published to an MQTT topic, typically by Home Assistant from a phone's
// device tracker, move the watched area. The area keeps its size
// (centre_move.hpp); distances, the report, the alert texts and map
// buttons, the tracker, the state file and the MQTT state all go by the new
// centre. A move under 100 m is jitter and ignored; a move over 5 km leaves
// the running storm behind, without an all-clear; a message that is no
// position within range is ignored with one console line.

#include "alert_pipeline.hpp"
#include "console.hpp"
#include "evaluation.hpp"
#include "loop_signal.hpp"
#include "mqtt_output.hpp"
#include "run_loop.hpp"
#include "storm_keeper.hpp"

#include "common/error.hpp"

#include <chrono>
#include <deque>
#include <string>

namespace stormlark {

// How long start-up waits for a retained position before the first feed
// connection, and how long after the broker connected it takes for none.
inline constexpr std::chrono::seconds FIRST_POSITION_WAIT{10};
inline constexpr std::chrono::seconds RETAINED_POSITION_GRACE{1};

class CentreFollower {
 public:
  // `area` is the notifier's one watched area, which this moves.
  CentreFollower(std::string topic, WatchedArea& area, AlertPipeline& alerts, MqttOutput& mqtt, StormKeeper* keeper,
                 Console& console, RunLoop::executor_type executor);

  // The output hands no message to a follower that is gone.
  ~CentreFollower() { mqtt_.follow_centre({}); }
  CentreFollower(const CentreFollower&) = delete;
  CentreFollower& operator=(const CentreFollower&) = delete;

  // A message on the topic, as the MQTT output hands it over.
  void on_message(const MqttMessage& message);

  // Moves the centre as positions come, forever. Fails only when the
  // console cannot be written.
  LoopAwaitable<common::Result<void>> run();

  // At start-up: until a position has been taken, the broker has been
  // connected for RETAINED_POSITION_GRACE without sending one, or
  // `deadline`.
  LoopAwaitable<void> first_position(std::chrono::steady_clock::time_point deadline);

  // Moves the centre where a state file left it, at start-up, and says so.
  // Fails only when the console cannot be written.
  common::Result<void> resume_at(double lat, double lon);

 private:
  common::Result<void> take(const MqttMessage& message);
  void move_to(double lat, double lon, bool left_storm);

  std::string topic_;
  WatchedArea& area_;
  AlertPipeline& alerts_;
  MqttOutput& mqtt_;
  StormKeeper* keeper_;
  Console& console_;
  std::deque<MqttMessage> waiting_;
  LoopSignal arrived_;
  bool taken_ = false;  // a position has been taken (or ignored as too near)
};

}  // namespace stormlark
