// The runner's event loop, run once the script's own code and its promise
// jobs are done: the timers as they fall due, each followed by the promise
// jobs it queued, for as long as a timer is scheduled or something else
// keeps the run going (playback and recording).
#pragma once

#include <functional>
#include <string>

#include "embed.h"
#include "timers.h"

namespace vrun {

// Whether something besides the timers keeps the run going; asked between
// tasks, on the script's thread.
using KeepsRunning = std::function<bool()>;

// Runs until no timer is left and busy() is false (an empty busy counts as
// false), or until a handler throws or is stopped: that outcome ends it.
vembed::Outcome run_event_loop(vembed::Engine &engine, Timers &timers, const std::string &file,
                               const KeepsRunning &busy);

}  // namespace vrun
