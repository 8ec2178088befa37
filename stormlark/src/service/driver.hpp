#pragma once
// The notifier's order of work: start-up, the endless connection loop, and
// what happens to every frame of the feed.

#include "args.hpp"
#include "run_loop.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace stormlark {

// The whole life of the notifier once the runtime exists and the command
// line is read. Every failure that ends the notifier while it runs is
// decided here: the steps below return their errors, and this stops on them
// (stop.hpp). It returns only after an orderly stop: with queued alerts or
// the MQTT output, SIGTERM and SIGINT end it within a few seconds; without
// them no signal is handled and the notifier runs until it is killed.
LoopAwaitable<void> run_monitor(Args args);

}  // namespace stormlark
