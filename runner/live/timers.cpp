// The script's timers (timers.h).
#include "timers.h"

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>

#include <algorithm>

namespace vrun {

namespace {

// The set whose functions the script's global holds; a runner runs one.
Timers *active = nullptr;

// The web's limits: from this nesting level on, delays below the minimum
// count as the minimum.
constexpr int kNestingLimit = 5;
constexpr int32_t kNestedMinimum = 4;

}  // namespace

Timers::~Timers() {
    clear();
    if (active == this) active = nullptr;
}

void Timers::clear() {
    order_.clear();
    timers_.clear();
    global_.reset();
}

bool Timers::define(JSContext *cx, JS::HandleObject global) {
    static const JSFunctionSpec functions[] = {
        JS_FN("setTimeout", set_timeout, 1, 0), JS_FN("setInterval", set_interval, 1, 0),
        JS_FN("clearTimeout", clear_timer, 0, 0), JS_FN("clearInterval", clear_timer, 0, 0),
        JS_FS_END};
    if (!JS_DefineFunctions(cx, global, functions)) return false;
    global_ = std::make_unique<JS::PersistentRootedObject>(cx, global);
    active = this;
    return true;
}

// Due after the delay from now, with the web's clamp for nested timers.
void Timers::schedule(int32_t id, Timer &t) {
    int32_t delay = std::max(t.delay, 0);
    if (running_nesting_ > kNestingLimit) delay = std::max(delay, kNestedMinimum);
    t.nesting = running_nesting_ + 1;
    t.key = {Clock::now() + std::chrono::milliseconds(delay), scheduled_++};
    order_.emplace(t.key, id);
}

// setTimeout(handler, delay = 0, ...arguments) and setInterval: the handler
// is a function, or else made a string now and run as code when due.
bool Timers::set_timer(JSContext *cx, unsigned argc, JS::Value *vp, bool repeat) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    JS::RootedValue handler(cx, args.get(0));
    if (!handler.isObject() || !JS::IsCallable(&handler.toObject())) {
        JSString *code = JS::ToString(cx, handler);
        if (!code) return false;
        handler.setString(code);
    }
    int32_t delay = 0;
    if (args.length() > 1 && !JS::ToInt32(cx, args[1], &delay)) return false;
    if (!active) {
        JS_ReportErrorASCII(cx, "timers are not available here");
        return false;
    }
    Timers &self = *active;
    if (self.last_id_ == INT32_MAX) {
        JS_ReportErrorASCII(cx, "no timer numbers are left");
        return false;
    }
    int32_t id = ++self.last_id_;
    Timer t;
    t.handler = std::make_unique<JS::PersistentRootedValue>(cx, handler);
    for (unsigned i = 2; i < args.length(); ++i)
        t.args.push_back(std::make_unique<JS::PersistentRootedValue>(cx, args[i]));
    t.delay = delay;
    t.repeat = repeat;
    self.schedule(id, self.timers_.emplace(id, std::move(t)).first->second);
    args.rval().setInt32(id);
    return true;
}

bool Timers::set_timeout(JSContext *cx, unsigned argc, JS::Value *vp) {
    return set_timer(cx, argc, vp, false);
}

bool Timers::set_interval(JSContext *cx, unsigned argc, JS::Value *vp) {
    return set_timer(cx, argc, vp, true);
}

// clearTimeout(id = 0) and clearInterval.
bool Timers::clear_timer(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    int32_t id = 0;
    if (args.length() > 0 && !JS::ToInt32(cx, args[0], &id)) return false;
    if (active) {
        auto it = active->timers_.find(id);
        if (it != active->timers_.end()) {
            active->order_.erase(it->second.key);
            active->timers_.erase(it);
        }
    }
    args.rval().setUndefined();
    return true;
}

bool Timers::run_due(vembed::Engine &engine, const std::string &file, vembed::Outcome *out) {
    if (order_.empty() || order_.begin()->first.first > Clock::now()) return false;
    const int32_t id = order_.begin()->second;
    order_.erase(order_.begin());
    // A timeout is done before its handler runs, so that clearing it there
    // does nothing; an interval stays, so that clearing it there ends it.
    Timer once;
    auto it = timers_.find(id);
    Timer *t = &it->second;
    if (!t->repeat) {
        once = std::move(it->second);
        timers_.erase(it);
        t = &once;
    }
    JSContext *cx = engine.cx();
    JS::RootedValue handler(cx, *t->handler);
    JS::RootedValueVector values(cx);
    for (const auto &arg : t->args)
        if (!values.append(*arg)) {
            JS_ReportOutOfMemory(cx);
            *out = vembed::failure(cx);
            return true;
        }
    running_nesting_ = t->nesting;
    if (handler.isString()) {
        JS::RootedString code(cx, handler.toString());
        JS::UniqueChars text = JS_EncodeStringToUTF8(cx, code);
        JS::RootedValue ignored(cx);
        *out = text ? engine.run(text.get(), file, &ignored) : vembed::failure(cx);
    } else {
        JS::RootedValue self(cx, JS::ObjectValue(**global_));
        *out = engine.call(self, handler, values);
    }
    // The handler may have cleared its own interval, or every timer.
    it = timers_.find(id);
    if (out->kind == vembed::Outcome::Completed && it != timers_.end() && it->second.repeat)
        schedule(id, it->second);
    running_nesting_ = 0;
    return true;
}

}  // namespace vrun
