// channelcount(), framecount() and length(): the size of the named buffer,
// asked without the sample lock; -1 when no buffer of the name exists.
#include "buffer.h"

namespace {

[[nodiscard]] bool existing_buffer(JSContext *cx, const JS::CallArgs &args, vel_buffer **b) {
    vel_bufref *ref = nullptr;
    if (!buffer_ref_of_this(cx, args, &ref)) return false;
    *b = nullptr;
    if (!buffer_ref_exists(ref)) {
        args.rval().setInt32(-1);
        return true;
    }
    *b = buffer_ref_getobject(ref);
    return true;
}

}  // namespace

// Counts are reported whole: an integer while they fit in 32 bits, a double
// beyond.
bool buffer_channelcount(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vel_buffer *b;
    if (!existing_buffer(cx, args, &b)) return false;
    if (b) args.rval().setNumber(static_cast<double>(buffer_getchannelcount(b)));
    return true;
}

bool buffer_framecount(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vel_buffer *b;
    if (!existing_buffer(cx, args, &b)) return false;
    if (b) args.rval().setNumber(static_cast<double>(buffer_getframecount(b)));
    return true;
}

// Milliseconds: frames / (rate * 0.001), in that order, always as a double.
bool buffer_length(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vel_buffer *b;
    if (!existing_buffer(cx, args, &b)) return false;
    if (!b) return true;
    double frames = static_cast<double>(buffer_getframecount(b));
    double rate = buffer_getsamplerate(b);
    args.rval().set(JS::CanonicalizedDoubleValue(frames / (rate * 0.001)));
    return true;
}
