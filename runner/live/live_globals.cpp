// The globals of the live host (live_globals.h).
#include "live_globals.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>

#include <cmath>
#include <string>

#include "live.h"
#include "velmor_host.h"

namespace vrun {

namespace {

// The live host of the run; a runner runs one script.
Live *script_live = nullptr;

// The errors a bad argument throws: RangeError and TypeError with the text
// given, reported as the engine reports its own.
enum ErrorKind : unsigned { kRangeError, kTypeError };
// The entries stand in the order of ErrorKind, since error_format uses the kind as the index: a
// new kind needs its entry at the same place. "{0}" is replaced by the one argument, here the
// whole text.
const JSErrorFormatString kErrorFormats[] = {{"RangeError", "{0}", 1, JSEXN_RANGEERR},
                                             {"TypeError", "{0}", 1, JSEXN_TYPEERR}};
const JSErrorFormatString *error_format(void *, unsigned kind) { return &kErrorFormats[kind]; }
// Leaves the exception pending and returns false, by which a native tells the engine that it
// threw, so callers return the result directly.
bool fail(JSContext *cx, ErrorKind kind, const std::string &text) {
    JS_ReportErrorNumberUTF8(cx, error_format, nullptr, kind, text.c_str());
    return false;
}

// Argument i as a string in UTF-8.
bool name_argument(JSContext *cx, const JS::CallArgs &args, unsigned i, std::string *name) {
    // A missing argument reads as undefined and so gives the name "undefined". ToString can run
    // the script's own toString, which may throw; s is then null and the exception stays pending.
    JS::RootedString s(cx, JS::ToString(cx, args.get(i)));
    JS::UniqueChars text = s ? JS_EncodeStringToUTF8(cx, s) : nullptr;
    if (!text) return false;
    *name = text.get();
    return true;
}

// A whole number of 0 or more (its fraction dropped) from argument i.
bool count_argument(JSContext *cx, const JS::CallArgs &args, unsigned i, const char *fn,
                    const char *what, int64_t *out) {
    double d;
    if (!JS::ToNumber(cx, args.get(i), &d)) return false;
    // The range is tested before the fraction is dropped, so 12.9 gives 12 but -0.5 is refused. A
    // missing argument is undefined, hence NaN, and is refused as well.
    if (!(d >= 0) || d >= 9007199254740992.0)  // 2**53: NaN and infinities fail too
        return fail(cx, kRangeError,
                    std::string(fn) + ": " + what + " must be a number of 0 or more");
    *out = static_cast<int64_t>(d);
    return true;
}

// The track that argument 0 names.
bool track_argument(JSContext *cx, const JS::CallArgs &args, const char *fn, Track **t) {
    std::string name;
    if (!name_argument(cx, args, 0, &name)) return false;
    *t = script_live ? script_live->track_named(name) : nullptr;
    // In a run without a live host *t is null for every name, so the playback functions all end in
    // the TypeError below.
    if (*t) return true;
    return fail(cx, kTypeError,
                std::string(fn) + ": no --play or --record buffer is named " + name);
}

bool playback_position(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Track *t;
    if (!track_argument(cx, args, "playback.position", &t)) return false;
    args.rval().setNumber(double(t->position.load(std::memory_order_acquire)));
    return true;
}

// Stopped and Ended both read as false.
bool playback_playing(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Track *t;
    if (!track_argument(cx, args, "playback.playing", &t)) return false;
    args.rval().setBoolean(t->state.load(std::memory_order_acquire) == TrackState::Playing);
    return true;
}

bool playback_start(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Track *t;
    int64_t frame = 0;
    if (!track_argument(cx, args, "playback.start", &t) ||
        (args.length() > 1 &&
         !count_argument(cx, args, 1, "playback.start", "FRAME", &frame)))
        return false;
    // With FRAME the track moves there. Without it an ended track goes back to 0, the initial
    // value of frame, and a stopped one keeps its position: stopped at 4800, it goes on from 4800.
    // The count of arguments decides, so an explicit undefined is taken as a FRAME and refused.
    if (args.length() > 1 || t->state.load() == TrackState::Ended)
        t->position.store(frame, std::memory_order_release);
    // Stored after the position: a thread that sees this Playing through an acquire load then sees
    // the new position as well.
    t->state.store(TrackState::Playing, std::memory_order_release);
    args.rval().setUndefined();
    return true;
}

bool playback_stop(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Track *t;
    if (!track_argument(cx, args, "playback.stop", &t)) return false;
    // The position is left alone, so that a later start without FRAME can resume from it.
    t->state.store(TrackState::Stopped, std::memory_order_release);
    args.rval().setUndefined();
    return true;
}

bool playback_seek(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    Track *t;
    int64_t frame;
    if (!track_argument(cx, args, "playback.seek", &t) ||
        !count_argument(cx, args, 1, "playback.seek", "FRAME", &frame))
        return false;
    // The state is left alone: a stopped track stays stopped, now at the new frame.
    t->position.store(frame, std::memory_order_release);
    args.rval().setUndefined();
    return true;
}

bool buffers_make(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string name;
    int64_t channels, frames;
    double rate = 48000;
    if (!name_argument(cx, args, 0, &name) ||
        !count_argument(cx, args, 1, "buffers.make", "CHANNELS", &channels) ||
        !count_argument(cx, args, 2, "buffers.make", "FRAMES", &frames) ||
        (args.length() > 3 && !JS::ToNumber(cx, args[3], &rate)))
        return false;
    // Written as a negation because NaN compares false with everything; infinity is above 0 and
    // needs the second test.
    if (!(rate > 0) || !std::isfinite(rate))
        return fail(cx, kRangeError, "buffers.make: RATE must be a number above 0");
    // A null from buffer_new becomes false, not an exception; arguments that cannot be converted
    // or are out of range throw before this.
    args.rval().setBoolean(vhost::buffer_new(name.c_str(), channels, frames, rate) != nullptr);
    return true;
}

bool buffers_free(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string name;
    if (!name_argument(cx, args, 0, &name)) return false;
    vel_buffer *b = vhost::buffer_find(name.c_str());
    // Unlike the playback functions, an unknown name is no error here and only makes the result
    // false.
    if (b) vhost::buffer_free(b);
    args.rval().setBoolean(b != nullptr);
    return true;
}

// The number after each function is just its length as the script sees it. The natives check their
// arguments themselves, so the optional FRAME and RATE are not counted.
const JSFunctionSpec kPlayback[] = {
    JS_FN("position", playback_position, 1, 0), JS_FN("playing", playback_playing, 1, 0),
    JS_FN("start", playback_start, 1, 0),       JS_FN("stop", playback_stop, 1, 0),
    JS_FN("seek", playback_seek, 2, 0),         JS_FS_END};
const JSFunctionSpec kBuffers[] = {JS_FN("make", buffers_make, 3, 0),
                                   JS_FN("free", buffers_free, 1, 0), JS_FS_END};

}  // namespace

bool define_live_globals(JSContext *cx, JS::HandleObject global, Live *live) {
    // A plain pointer, not owned, that the playback functions read at every call: live must
    // outlast the script's last use of them.
    script_live = live;
    JS::RootedObject playback(cx, JS_NewPlainObject(cx));
    JS::RootedObject buffers(cx, JS_NewPlainObject(cx));
    JS::RootedValue rate(cx);
    if (live) rate.setNumber(live->rate());
    // The chain stops at the first step that fails, and the global gets the two objects only after
    // they are filled.
    return playback && buffers && JS_DefineFunctions(cx, playback, kPlayback) &&
           JS_DefineProperty(cx, playback, "rate", rate, JSPROP_ENUMERATE | JSPROP_READONLY) &&
           JS_DefineFunctions(cx, buffers, kBuffers) &&
           JS_DefineProperty(cx, global, "playback", playback, 0) &&
           JS_DefineProperty(cx, global, "buffers", buffers, 0);
}

}  // namespace vrun
