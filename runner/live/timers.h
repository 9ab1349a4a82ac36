// The script's timers, with the web's names and meanings: setTimeout and
// setInterval schedule a handler (a function, called with the arguments
// after the delay and the global as `this`, or a string, run as code) after
// a delay in milliseconds; clearTimeout and clearInterval cancel one by the
// number it was given.  The runner's event loop runs them (event_loop.h).
//
// As the web has them: the delay is converted as a 32-bit integer (NaN and
// infinities 0, other numbers modulo 2**32), below 0 counts as 0, and in a
// timer set by a handler of a timer nested more than five deep (set by a
// timer's handler, set by a timer's handler, ...) a delay below 4 counts as
// 4.  Timers due at the same moment run in
// the order they were scheduled.  An interval is scheduled again once its
// handler returns, from then.  The two clear functions are one: either
// cancels a timer of either kind; an unknown number does nothing.
#pragma once

#include <jsapi.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "embed.h"

namespace vrun {

class Timers {
  public:
    using Clock = std::chrono::steady_clock;

    Timers() = default;
    ~Timers();
    Timers(const Timers &) = delete;
    Timers &operator=(const Timers &) = delete;

    // Defines the four functions on global, for this set of timers; one set
    // serves one global at a time.  False with the engine's exception
    // pending when they could not be defined.
    [[nodiscard]] bool define(JSContext *cx, JS::HandleObject global);
    // Whether any timer is scheduled, and when the earliest is due.
    bool pending() const { return !order_.empty(); }
    Clock::time_point next_due() const { return order_.begin()->first.first; }
    // Runs the earliest timer if it is due by now, through engine (its
    // promise jobs after it); a string handler runs as code of file.  False
    // when none was due; else *out is how the handler ended.
    bool run_due(vembed::Engine &engine, const std::string &file, vembed::Outcome *out);
    // Drops every timer and what it holds, before the engine collects what
    // the script left.
    void clear();

  private:
    using Key = std::pair<Clock::time_point, uint64_t>;  // due, then order scheduled
    struct Timer {
        std::unique_ptr<JS::PersistentRootedValue> handler;
        std::vector<std::unique_ptr<JS::PersistentRootedValue>> args;
        int32_t delay = 0;  // in milliseconds, as given (converted, not clamped)
        bool repeat = false;
        int nesting = 0;  // the web's timer nesting level
        Key key;
    };

    static bool set_timer(JSContext *cx, unsigned argc, JS::Value *vp, bool repeat);
    static bool set_timeout(JSContext *cx, unsigned argc, JS::Value *vp);
    static bool set_interval(JSContext *cx, unsigned argc, JS::Value *vp);
    static bool clear_timer(JSContext *cx, unsigned argc, JS::Value *vp);
    void schedule(int32_t id, Timer &t);

    std::unique_ptr<JS::PersistentRootedObject> global_;
    std::map<Key, int32_t> order_;
    std::unordered_map<int32_t, Timer> timers_;
    int32_t last_id_ = 0;
    uint64_t scheduled_ = 0;
    int running_nesting_ = 0;  // of the timer whose handler runs now, else 0
};

}  // namespace vrun
