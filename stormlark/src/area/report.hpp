#pragma once
// What the console shows for each strike. Each fails only when the console
// cannot be written.

#include "console.hpp"
#include "detectors.hpp"
#include "evaluation.hpp"
#include "strike_message.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace stormlark {

[[nodiscard]] common::Result<void> print_status_line(Console& console, double delay, std::int64_t offset_ms);
[[nodiscard]] common::Result<void> print_strike_report(Console& console, const StrikeMessage& strike,
                                                       const StrikeEvaluation& evaluation, const std::string& place);
// Prints the "Used detectors:" block and gives the same lines without the
// leading blank (used_detector_lines).
[[nodiscard]] common::Result<std::vector<std::string>> list_used_detectors(Console& console,
                                                                           const std::vector<Sig>& sig,
                                                                           const DetectorFile& catalogue);

}  // namespace stormlark
