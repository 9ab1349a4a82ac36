// peek(channel, index [, count]): one sample as a number, or a run of samples
// of one channel as an array; zeros past the end of the buffer.
#include <js/Array.h>
#include <js/GCAPI.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "buffer.h"

namespace {

// Each slot holds a double as its own bits; only a NaN has to be made the
// engine's one NaN, since another NaN's bits could read as a tagged value.
static_assert(sizeof(JS::Value) == sizeof(double), "a slot holds a double's bits");

// The run's samples, widened exactly to doubles, into slots[0] to
// slots[count - 1]; with kStream, the vector stores go around the caches and
// slots must be 16-byte aligned.
template <bool kStream>
void fill_slots_as(JS::Value *slots, const float *first, int64_t stride, int64_t count) {
    int64_t i = 0;
#if defined(__SSE2__)
    // Four samples at a time for one channel of a mono or stereo buffer:
    // widened, then every NaN lane replaced by the engine's NaN.  No load
    // reaches past the run's last sample.
    const double generic_nan = JS::GenericNaN();
    const __m128d nan = _mm_set1_pd(generic_nan);
    auto store = [&](int64_t at, __m128d d) {
        __m128d is_nan = _mm_cmpunord_pd(d, d);
        d = _mm_or_pd(_mm_and_pd(is_nan, nan), _mm_andnot_pd(is_nan, d));
        if constexpr (kStream)
            _mm_stream_pd(reinterpret_cast<double *>(slots + at), d);
        else
            _mm_storeu_pd(reinterpret_cast<double *>(slots + at), d);
    };
    if (stride == 1) {
        for (; i + 4 <= count; i += 4) {
            __m128 f = _mm_loadu_ps(first + i);
            store(i, _mm_cvtps_pd(f));
            store(i + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
        }
    } else if (stride == 2) {
        // The eight samples loaded end at first[2i + 7]; the run goes on to
        // first[2 (count - 1)], which is further while i + 4 < count.
        for (; i + 4 < count; i += 4) {
            __m128 f = _mm_shuffle_ps(_mm_loadu_ps(first + 2 * i), _mm_loadu_ps(first + 2 * i + 4),
                                      _MM_SHUFFLE(2, 0, 2, 0));
            store(i, _mm_cvtps_pd(f));
            store(i + 2, _mm_cvtps_pd(_mm_movehl_ps(f, f)));
        }
    }
    if constexpr (kStream) _mm_sfence();
#endif
    for (; i < count; ++i) slots[i] = JS::CanonicalizedDoubleValue(first[i * stride]);
}

// From this many samples on (a list of 16 MiB), the array is made in the
// collector's tenured heap rather than its nursery.  A list this large is
// past the nursery's allowance for outside memory, so each minor collection
// finds the last such array still live and copies it out of the nursery by
// tracing every element; made tenured, the array is traced only by the major
// collections that its memory brings on.  Below this, the nursery's prompt
// release of dead arrays keeps their memory in the caches and is worth more:
// a loop of peeks of 2^20 samples costs a quarter more with tenured arrays,
// one of 2^21 samples a third less.
constexpr int64_t kTenuredFrom = int64_t(1) << 21;

// A list from this many samples on is far larger than the caches (64 MiB),
// so its samples are stored around them (non-temporal stores): the list is
// read from memory by the engine's copy in any case, and a cached store would
// first fetch each line that it then overwrites whole.
constexpr int64_t kStreamFrom = int64_t(1) << 23;

void fill_slots(JS::Value *slots, const float *first, int64_t stride, int64_t count) {
#if defined(__SSE2__)
    if (count >= kStreamFrom && reinterpret_cast<uintptr_t>(slots) % 16 == 0)
        return fill_slots_as<true>(slots, first, stride, count);
#endif
    fill_slots_as<false>(slots, first, stride, count);
}

// The array of the count values in slots, or null when the engine could not
// make it, with its exception pending.
JSObject *new_array(JSContext *cx, const JS::Value *slots, int64_t count) {
    JS::HandleValueArray values =
        JS::HandleValueArray::fromMarkedLocation(static_cast<size_t>(count), slots);
    if (count < kTenuredFrom) return JS::NewArrayObject(cx, values);
    JS::AutoDisableGenerationalGC tenured(cx);
    return JS::NewArrayObject(cx, values);
}

}  // namespace

bool buffer_peek(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vel_bufref *ref;
    if (!buffer_ref_of_this(cx, args, &ref)) return false;
    args.rval().setInt32(0);
    if (args.length() < 2) {
        object_error(nullptr, "js: buffer peek() requires at least 2 arguments (channel, index)");
        return false;
    }
    int64_t channel, index, count = 1;
    if (!arg_integer(cx, args[0], &channel) || !arg_integer(cx, args[1], &index) ||
        (args.length() >= 3 && !arg_integer(cx, args[2], &count)))
        return false;
    int64_t start = std::max<int64_t>(index, 0);
    count = std::max<int64_t>(count, 0);
    if (!buffer_ref_exists(ref)) return true;
    if (count > kMaxDenseElements) {
        // No array the engine could hold, so no list is made; the lock still
        // decides between a buffer that cannot be read (0) and no array (null).
        SampleLock lock(buffer_ref_getobject(ref));
        if (lock.samples()) args.rval().setNull();
        return true;
    }

    // Zero bits are the number +0, so unfilled slots read as 0.
    HostBlock<JS::Value> slots;
    slots.clear(count);
    vel_buffer *b = buffer_ref_getobject(ref);
    {
        SampleLock lock(b);
        if (lock.samples()) {
            ChannelRun run = channel_run(lock.samples(), b, channel, start, count);
            if (count == 1) {
                // The fill's one sample, or the list's 0 past the end.
                if (run.count) slots[0] = JS::CanonicalizedDoubleValue(*run.first);
                args.rval().set(slots[0]);
            } else {
                fill_slots(slots.get(), run.first, run.stride, run.count);
                if (JSObject *array = new_array(cx, slots.get(), count)) {
                    args.rval().setObject(*array);
                } else {
                    JS_ClearPendingException(cx);
                    args.rval().setNull();
                }
            }
        }
    }
    return true;
}
