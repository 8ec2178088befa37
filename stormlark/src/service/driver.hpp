#pragma once
// The notifier's order of work: start-up, the endless connection loop, and
// what happens to every frame of the feed.

#include "args.hpp"
#include "console.hpp"
#include "notifier_setup.hpp"
#include "run_loop.hpp"

#include "common/error.hpp"

#include <string>
#include <vector>

namespace stormlark {

// How an orderly stop came about, and what it could not send.
struct OrderlyStop {
  int signal_number = 0;
  // "the alert of 15:04:05 UTC", "the all-clear"; empty when all went out.
  std::vector<std::string> unsent;
};

// The notifier at work: every part of it, built here from `setup` and
// destroyed here. It returns after an orderly stop, with an error when it
// cannot go on (a console that cannot be written, a part that cannot
// start), or, cancelled, with the cancellation error once every part has
// ended.
LoopAwaitable<common::Result<OrderlyStop>> run_notifier(const NotifierSetup& setup, Console& console);

// The whole life of the notifier once the runtime exists and the command
// line is read. Every failure that ends the notifier while it runs is
// decided here: the steps below return their errors, and this stops on them
// (stop.hpp). It returns only after an orderly stop: with queued alerts or
// the MQTT output, SIGTERM and SIGINT end it within a few seconds; without
// them no signal is handled and the notifier runs until it is killed.
LoopAwaitable<void> run_monitor(Args args);

}  // namespace stormlark
