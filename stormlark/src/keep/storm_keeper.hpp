#pragma once
// Keeps the running storm in a state file (STORMLARK_STATE_FILE), so that a
// restart (a crash, the service manager's watchdog, an upgrade) takes it up
// where it was: the storm goes on, with its cooldown and what its alerts
// have named; home automation keeps its last strike, its counts and "storm
// nearby"; each language's strikes not told yet are told with its next
// alert; and rounds that never went out are named.
//
// The file is written when what it keeps has changed, at most once a
// second, and last on an orderly stop. Its trouble never stops the
// notifier: a file that cannot be taken up is named in one console line and
// left to be replaced, and a failed write gives one line until a write
// works again.

#include "alert_pipeline.hpp"
#include "console.hpp"
#include "evaluation.hpp"
#include "mqtt_output.hpp"
#include "run_loop.hpp"
#include "state_file_text.hpp"
#include "storm_record.hpp"
#include "strike_message.hpp"

#include "common/error.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace stormlark {

inline constexpr std::chrono::seconds STATE_WRITE_SPACING{1};

class StormKeeper {
 public:
  // `languages` in the order of --lang; `quiet` the storm's quiet time; `mqtt`
  // when the MQTT output is on.
  StormKeeper(std::filesystem::path path, StateFileKey key, std::chrono::milliseconds quiet,
              std::vector<std::string> languages, AlertPipeline& alerts, MqttOutput* mqtt, Console& console,
              RunLoop::executor_type executor);

  // At start-up, before the feed and the broker: takes up what the file
  // keeps and says so. Fails only when the console cannot be written.
  common::Result<void> resume();

  // A strike inside the area, as it was handled: the last one is kept.
  void on_strike(const StrikeMessage& strike, const StrikeEvaluation& evaluation,
                 const std::optional<std::string>& place);

  // Writes the file whenever what it keeps has changed, forever. Fails only
  // when the console cannot be written.
  LoopAwaitable<common::Result<void>> run();

  // For an orderly stop: the file as it stands now.
  common::Result<void> write_last();

  // When the centre follows the user: where it is now, kept in the file
  // and used for the last strike's bearing; and where the file had it.
  void move_centre(double lat, double lon);
  std::optional<StormRecord::Centre> kept_centre() const { return kept_centre_; }

 private:
  StormRecord gather(std::chrono::steady_clock::time_point now) const;
  common::Result<void> say(const std::string& line);
  common::Result<void> write(bool even_unchanged);

  std::filesystem::path path_;
  StateFileKey key_;
  std::chrono::milliseconds quiet_;
  std::vector<std::string> languages_;
  AlertPipeline& alerts_;
  MqttOutput* mqtt_;
  Console& console_;
  std::optional<KeptStrike> last_strike_;
  std::optional<StormRecord::Centre> centre_;       // moved to while running
  std::optional<StormRecord::Centre> kept_centre_;  // as the file had it
  // Compares what the file keeps, written or not, on one fixed pair of
  // clocks: only a change of content is a reason to write.
  ClockPair content_clock_;
  std::string written_content_;
  std::optional<std::chrono::steady_clock::time_point> last_write_;
  bool changed_ = false;
  bool failing_ = false;
  // Cancelled to make run() look again.
  LoopTimer wake_;
};

}  // namespace stormlark
