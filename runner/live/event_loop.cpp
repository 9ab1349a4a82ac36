// The runner's event loop (event_loop.h).
#include "event_loop.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vrun {

namespace {

// How often the loop looks at what else keeps it going while no timer is
// due: the audio thread that plays and records makes no call that could
// wake it, so it is asked this often.
constexpr std::chrono::milliseconds kLookAgain{5};

}  // namespace

vembed::Outcome run_event_loop(vembed::Engine &engine, Timers &timers, const std::string &file,
                               const KeepsRunning &busy) {
    for (;;) {
        vembed::Outcome out;
        if (timers.run_due(engine, file, &out)) {
            if (out.kind != vembed::Outcome::Completed) return out;
            continue;
        }
        const bool others = busy && busy();
        if (!timers.pending() && !others) return vembed::Outcome();
        auto until = timers.pending() ? timers.next_due() : Timers::Clock::time_point::max();
        if (others) until = std::min(until, Timers::Clock::now() + kLookAgain);
        std::this_thread::sleep_until(until);
    }
}

}  // namespace vrun
