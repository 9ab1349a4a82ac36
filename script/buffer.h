// The script class Buffer: installation, and what its natives share.
#pragma once

#include <js/Conversions.h>
#include <jsapi.h>

#include <algorithm>
#include <cstdint>

#include "companion.h"

// Natives and their helpers follow the engine's convention: true when no
// exception is pending; false when one is, or when the script is being
// stopped on purpose after a console line.

// The method preamble: the buffer reference of the script object `this`.  It
// is null for an object that is not a Buffer made by the constructor, which the
// host treats as a reference to no buffer.  False when resolving `this` failed,
// with the engine's exception pending.
[[nodiscard]] bool buffer_ref_of_this(JSContext *cx, const JS::CallArgs &args, vel_bufref **ref);

// An argument read as a 32-bit integer: an integer gives its own value,
// anything else the engine's conversion, which can run script code and throw.
[[nodiscard]] inline bool arg_int32(JSContext *cx, JS::HandleValue v, int32_t *out) {
    if (v.isInt32()) {
        *out = v.toInt32();
        return true;
    }
    return JS::ToInt32(cx, v, out);
}

// The host symbol for a script string, its text released as soon as the host
// has its copy.  Null when the engine could not encode the string, with its
// exception pending.
vel_symbol *symbol_of(JSContext *cx, JS::HandleString str);

// The sample lock of a buffer for one scope: no path can leave the buffer
// locked or unlock it twice.  samples() is null when the lock was refused.
class SampleLock {
  public:
    explicit SampleLock(vel_buffer *b) : b_(b), samples_(buffer_locksamples(b)) {}
    ~SampleLock() {
        if (samples_) buffer_unlocksamples(b_);
    }
    SampleLock(const SampleLock &) = delete;
    SampleLock &operator=(const SampleLock &) = delete;
    float *samples() const { return samples_; }

  private:
    vel_buffer *b_;
    float *samples_;
};

// Where up to `wanted` samples of one channel, from frame `start` on, lie in
// the locked memory of b: the first one, the distance between them and how
// many exist.  The channel is clamped to the buffer's channels; the counts
// are asked now, under the lock, and positions are 64-bit.  A buffer without
// channels or frames holds none.
struct ChannelRun {
    float *first;
    int64_t stride;
    int64_t count;
};

inline ChannelRun channel_run(float *samples, vel_buffer *b, int32_t channel, int32_t start,
                              int64_t wanted) {
    int64_t channels = buffer_getchannelcount(b);
    int64_t frames = buffer_getframecount(b);
    if (channels <= 0 || start >= frames) return {samples, 0, 0};
    int64_t ch = channel <= 1 ? 1 : std::min<int64_t>(channel, channels);
    return {samples + start * channels + (ch - 1), channels, std::min(wanted, frames - start)};
}

bool buffer_peek(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_poke(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_channelcount(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_framecount(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_length(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_send(JSContext *cx, unsigned argc, JS::Value *vp);
