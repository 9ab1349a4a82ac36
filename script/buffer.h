// The script class Buffer: installation, and what its natives share.
#pragma once

#include <js/Conversions.h>
#include <js/Object.h>
#include <jsapi.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "companion.h"

// Natives and their helpers follow the engine's convention: true when no
// exception is pending; false when one is, or when the script is being
// stopped on purpose after a console line.

// The class record, and the reserved slot where a Buffer keeps its companion.
extern const JSClass buffer_class;
constexpr size_t kCompanionSlot = 0;

// The buffer reference of the script object obj: null for an object that is
// not a Buffer made by the constructor, which the host treats as a reference
// to no buffer.
inline vel_bufref *buffer_ref_of(JSObject *obj) {
    Companion *companion = nullptr;
    if (JS::GetClass(obj) == &buffer_class)
        companion = JS::GetMaybePtrFromReservedSlot<Companion>(obj, kCompanionSlot);
    return companion ? companion->ref : nullptr;
}

// The preamble's path for a `this` that is not an object: the engine's
// conversion, which can run script code and collect.
[[nodiscard]] bool buffer_ref_of_computed_this(JSContext *cx, const JS::CallArgs &args,
                                               vel_bufref **ref);

// The method preamble: the buffer reference of the script object `this`
// (buffer_ref_of).  An object `this` is read as it stands, in the method
// itself: nothing here can collect, so it needs no root.  False when
// resolving `this` failed, with the engine's exception pending.
[[nodiscard]] inline bool buffer_ref_of_this(JSContext *cx, const JS::CallArgs &args,
                                             vel_bufref **ref) {
    if (!args.thisv().isObject()) [[unlikely]]
        return buffer_ref_of_computed_this(cx, args, ref);
    *ref = buffer_ref_of(&args.thisv().toObject());
    return true;
}

// An argument read as an integer: an int32 gives its own value; anything else
// goes through the engine's number conversion, which can run script code and
// throw, and is truncated toward zero into the 64-bit range, NaN giving 0 and
// values beyond the range the nearest end of it.  Positions past 2^31 stay
// what they are instead of wrapping.
[[nodiscard]] inline bool arg_integer(JSContext *cx, JS::HandleValue v, int64_t *out) {
    if (v.isInt32()) {
        *out = v.toInt32();
        return true;
    }
    double d;
    if (!JS::ToNumber(cx, v, &d)) return false;
    if (std::isnan(d))
        *out = 0;
    else if (d >= 9223372036854775808.0)  // 2^63
        *out = INT64_MAX;
    else if (d <= -9223372036854775808.0)
        *out = INT64_MIN;
    else
        *out = static_cast<int64_t>(d);
    return true;
}

// The host symbol for a script string, its text released as soon as the host
// has its copy.  Null when the engine could not encode the string, with its
// exception pending.  A string that holds_nul finds has no symbol of its own
// (the host's text ends at the first NUL): callers refuse it first.
vel_symbol *symbol_of(JSContext *cx, JS::HandleString str);

// Whether str holds the character U+0000, which no host symbol can carry:
// its text would end there and name something else.  False when the engine
// could not flatten the string, with its exception pending.
[[nodiscard]] bool holds_nul(JSContext *cx, JS::HandleString str, bool *nul);

// The most elements the engine keeps in an array's own element storage
// (NativeObject::MAX_DENSE_ELEMENTS_COUNT of the ESR 102 engine, which its
// public headers do not expose): 2^28 - 1 slots of allocation, less the two
// that the elements header takes.  No array made from a list of values is
// longer, and an array whose length is beyond it holds the rest, if anything,
// as sparse properties: it is mostly holes.
constexpr int64_t kMaxDenseElements = (int64_t(1) << 28) - 3;

// The prototype that the class was installed with keeps poke's element
// reader in this reserved slot, or false once the reader could not be made.
constexpr size_t kReaderSlot = 1;

// Whether obj is the prototype that Buffer was installed with: an object of
// the class that carries no companion.
bool is_buffer_prototype(JSObject *obj);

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

// A block of count T from the host allocator for one scope: no path can leave
// it unreleased.  Empty until allocated; clear() gives zero-filled memory,
// raw() memory as it comes.
template <typename T>
class HostBlock {
  public:
    HostBlock() = default;
    ~HostBlock() {
        if (p_) sysmem_freeptr(p_);
    }
    HostBlock(const HostBlock &) = delete;
    HostBlock &operator=(const HostBlock &) = delete;
    T *clear(int64_t count) {
        return p_ = static_cast<T *>(sysmem_newptrclear(count * int64_t{sizeof(T)}));
    }
    T *raw(int64_t count) {
        return p_ = static_cast<T *>(sysmem_newptr(count * int64_t{sizeof(T)}));
    }
    T *get() const { return p_; }
    T &operator[](int64_t i) const { return p_[i]; }

  private:
    T *p_ = nullptr;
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

inline ChannelRun channel_run(float *samples, vel_buffer *b, int64_t channel, int64_t start,
                              int64_t wanted) {
    int64_t channels = buffer_getchannelcount(b);
    int64_t frames = buffer_getframecount(b);
    if (channels <= 0 || start >= frames) return {samples, 0, 0};
    int64_t ch = channel <= 1 ? 1 : std::min<int64_t>(channel, channels);
    // start < frames, so start * channels lies inside the block: it cannot
    // overflow.
    return {samples + start * channels + (ch - 1), channels, std::min(wanted, frames - start)};
}

bool buffer_peek(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_poke(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_channelcount(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_framecount(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_length(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_send(JSContext *cx, unsigned argc, JS::Value *vp);
