// poke(channel, index, value): writes a number, or an array of values, into
// consecutive frames of one channel; values past the end are dropped.
//
// Every engine call on the value is made before the lock is taken, since
// conversions and element reads can run script code.  The scratch list holds
// plain doubles (NaN for an element that is not a number), so nothing in it
// needs rooting.  All elements of an array are fetched, in order, before the
// buffer is looked at, whether or not a buffer exists; only an array longer
// than the engine's dense-element limit is read no further than the buffer
// can take it.
#include <js/Array.h>
#include <js/ArrayBuffer.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Exception.h>
#include <js/Object.h>
#include <js/SourceText.h>
#include <js/experimental/TypedData.h>

#include <cmath>
#include <limits>

#include "buffer.h"
#include "narrow.h"

static_assert(std::numeric_limits<float>::is_iec559,
              "writing relies on IEEE 754 rounding to nearest, ties to even");

namespace {

// The element reader: a[i] for i from 0 to n - 1, each read once, in order,
// by an ordinary property read, into the Float64Array o; what is not a number
// becomes NaN.  Strict, so that nothing it calls can reach its arguments.
const char kReaderSource[] =
    "'use strict';"
    "for (var i = 0; i < n; i++) { var v = a[i]; o[i] = typeof v === 'number' ? v : NaN; }";

// The element reader for `self`, a function compiled on first use in the
// realm of Buffer's prototype and kept in the prototype's reader slot; null
// when self's prototype is not Buffer's or the reader could not be made, and
// poke reads elements one engine call at a time instead.
JSObject *element_reader(JSContext *cx, JS::HandleObject self) {
    bool ordinary = false;
    JS::RootedObject proto(cx);
    if (!JS_GetPrototypeIfOrdinary(cx, self, &ordinary, &proto)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    if (!ordinary || !proto || !is_buffer_prototype(proto)) return nullptr;
    JS::Value kept = JS::GetReservedSlot(proto, kReaderSlot);
    if (kept.isObject()) return &kept.toObject();
    if (kept.isBoolean()) return nullptr;

    JS::CompileOptions options(cx);
    options.setFileAndLine("Buffer.prototype.poke", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    static const char *const names[] = {"a", "o", "n"};
    JS::RootedObjectVector scope(cx);
    JSFunction *fn = nullptr;
    if (source.init(cx, kReaderSource, sizeof kReaderSource - 1, JS::SourceOwnership::Borrowed))
        fn = JS::CompileFunction(cx, scope, options, "read_elements", 3, names, source);
    if (!fn) {
        JS_ClearPendingException(cx);
        JS::SetReservedSlot(proto, kReaderSlot, JS::BooleanValue(false));
        return nullptr;
    }
    JSObject *reader = JS_GetFunctionObject(fn);
    JS::SetReservedSlot(proto, kReaderSlot, JS::ObjectValue(*reader));
    return reader;
}

// Below this many elements one engine call per element costs less than
// setting up the element reader.
constexpr int64_t kReaderMinimum = 32;

// Fetches elements 0 to count - 1 through the element reader, which runs as
// compiled script code, into a view over the list; the view is detached
// before this returns, whatever the reads did.  *used is false when the view
// could not be made: nothing was read then.
[[nodiscard]] bool read_with(JSContext *cx, JS::HandleObject reader, JS::HandleObject array,
                             int64_t count, double *list, bool *used) {
    *used = false;
    JS::RootedObject contents(
        cx, JS::NewArrayBufferWithUserOwnedContents(cx, count * int64_t{sizeof(double)}, list));
    if (!contents) {
        JS_ClearPendingException(cx);
        return true;
    }
    bool ok = true;
    JS::RootedObject view(cx, JS_NewFloat64ArrayWithBuffer(cx, contents, 0, count));
    if (view) {
        *used = true;
        JS::RootedValueArray<3> argv(cx);
        argv[0].setObject(*array);
        argv[1].setObject(*view);
        argv[2].setNumber(static_cast<double>(count));
        JS::RootedValue ignored(cx);
        ok = JS::Call(cx, JS::UndefinedHandleValue, reader, argv, &ignored);
    } else {
        JS_ClearPendingException(cx);
    }
    // What the reads threw stays pending across the detach, which cannot fail
    // for contents the engine does not own.
    JS::AutoSaveExceptionState thrown(cx);
    (void)JS::DetachArrayBuffer(cx, contents);
    return ok;
}

// Fetches elements 0 to count - 1 of an array into a new scratch list, in
// order, through the element reader of `self` (poke's `this`) when the count
// is worth it and there is one.  The list stays empty when count is 0.
[[nodiscard]] bool fetch_elements(JSContext *cx, JS::HandleValue self, JS::HandleObject array,
                                  int64_t count, HostBlock<double> &list) {
    if (count <= 0) return true;
    list.clear(count);
    JS::RootedObject reader(cx);
    if (count >= kReaderMinimum && count <= kMaxDenseElements && self.isObject()) {
        JS::RootedObject obj(cx, &self.toObject());
        reader = element_reader(cx, obj);
    }
    if (reader) {
        bool used = false;
        if (!read_with(cx, reader, array, count, list.get(), &used)) return false;
        if (used) return true;
    }
    JS::RootedValue element(cx);
    for (int64_t i = 0; i < count; ++i) {
        if (!JS_GetElement(cx, array, static_cast<uint32_t>(i), &element)) return false;
        list[i] = element.isNumber() ? element.toNumber()
                                     : std::numeric_limits<double>::quiet_NaN();
    }
    return true;
}

// What reading poke's value gave: values to write (possibly none), nothing
// to write because the call is done, or a pending exception.
enum class Fetched { Values, Done, Threw };

// The elements of an array value to write, fetched into list (*count of
// them).  An array longer than the dense-element limit is bounded by what the
// buffer can take from start.
Fetched fetch_array(JSContext *cx, const JS::CallArgs &args, JS::HandleObject obj,
                    vel_bufref *ref, int64_t start, HostBlock<double> &list, int64_t *count) {
    bool is_array = false;
    if (!JS::IsArrayObject(cx, obj, &is_array)) return Fetched::Threw;
    uint32_t length = 0;
    if (is_array && !JS::GetArrayLength(cx, obj, &length)) return Fetched::Threw;
    int64_t wanted = length;
    if (wanted > kMaxDenseElements) {
        // Such an array is mostly holes, and fetching each of billions would
        // take tens of GiB and minutes.  A look at the buffer, without its
        // lock, bounds what is fetched by what the buffer can take from the
        // start frame: nothing without a buffer or without channels.
        if (!buffer_ref_exists(ref)) return Fetched::Done;
        vel_buffer *b = buffer_ref_getobject(ref);
        int64_t channels = buffer_getchannelcount(b);
        int64_t frames = buffer_getframecount(b);
        wanted = channels > 0 ? std::clamp<int64_t>(frames - start, 0, wanted) : 0;
    }
    if (!fetch_elements(cx, args.thisv(), obj, wanted, list)) return Fetched::Threw;
    *count = wanted;
    return Fetched::Values;
}

// Poke's value read into list: one number, the elements of an array, or
// nothing for null.  A value of any other kind is refused with a line.
Fetched fetch_value(JSContext *cx, const JS::CallArgs &args, vel_bufref *ref, int64_t start,
                    HostBlock<double> &list, int64_t *count) {
    JS::HandleValue value = args[2];
    *count = 0;
    if (value.isNull()) return Fetched::Values;
    if (value.isObject()) {
        JS::RootedObject obj(cx, &value.toObject());
        return fetch_array(cx, args, obj, ref, start, list, count);
    }
    list.clear(1);
    if (!value.isNumber()) {
        object_error(nullptr, "js: Buffer poke method received invalid sample value");
        return Fetched::Done;
    }
    list[0] = value.toNumber();
    *count = 1;
    return Fetched::Values;
}

// Writes count values of list into channel from frame start, under the
// sample lock.  Element reads may have run script code, so the buffer is
// looked up again here.
void write_values(vel_bufref *ref, int64_t channel, int64_t start, const HostBlock<double> &list,
                  int64_t count) {
    if (!buffer_ref_exists(ref)) return;
    vel_buffer *b = buffer_ref_getobject(ref);
    bool locked = false;
    {
        SampleLock lock(b);
        if ((locked = lock.samples() != nullptr)) {
            ChannelRun run = channel_run(lock.samples(), b, channel, start, count);
            plenwick::narrow(list.get(), run.count, run.first, run.stride);
        }
    }
    if (locked) buffer_setdirty(b);
}

}  // namespace

bool buffer_poke(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vel_bufref *ref;
    if (!buffer_ref_of_this(cx, args, &ref)) return false;
    args.rval().setInt32(0);
    if (args.length() != 3) {
        object_error(nullptr, "js: buffer poke() requires 3 arguments (channel, index, value)");
        return false;
    }
    int64_t channel, index;
    if (!arg_integer(cx, args[0], &channel) || !arg_integer(cx, args[1], &index)) return false;
    int64_t start = std::max<int64_t>(index, 0);

    HostBlock<double> list;
    int64_t count = 0;
    switch (fetch_value(cx, args, ref, start, list, &count)) {
        case Fetched::Threw:
            return false;
        case Fetched::Done:
            return true;
        case Fetched::Values:
            break;
    }
    write_values(ref, channel, start, list, count);
    return true;
}
