// peek(channel, index [, count]): one sample as a number, or a run of samples
// of one channel as an array; zeros past the end of the buffer.
#include <js/Array.h>

#include "buffer.h"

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
    auto *slots =
        static_cast<JS::Value *>(sysmem_newptrclear(count * int64_t{sizeof(JS::Value)}));
    vel_buffer *b = buffer_ref_getobject(ref);
    {
        SampleLock lock(b);
        if (lock.samples()) {
            ChannelRun run = channel_run(lock.samples(), b, channel, start, count);
            // A NaN's payload must not reach the engine: it could read as a
            // tagged value.
            for (int64_t i = 0; i < run.count; ++i)
                slots[i] = JS::CanonicalizedDoubleValue(run.first[i * run.stride]);
            if (count == 1) {
                args.rval().set(slots[0]);
            } else if (JSObject *array = JS::NewArrayObject(
                           cx, JS::HandleValueArray::fromMarkedLocation(count, slots))) {
                args.rval().setObject(*array);
            } else {
                JS_ClearPendingException(cx);
                args.rval().setNull();
            }
        }
    }
    sysmem_freeptr(slots);
    return true;
}
