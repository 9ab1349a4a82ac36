// The Buffer class record, its method table, its installation into a global
// object, the constructor, and the preamble that every method starts with.
//
// A Buffer keeps its companion in reserved slot 0.  When the engine finalizes
// the object the companion goes back to the host, which releases its
// reference; the finalizer calls into the host, so it runs on the script
// thread.
#include <js/CallAndConstruct.h>
#include <js/MemoryFunctions.h>
#include <js/Object.h>
#include <js/String.h>

#include "buffer.h"

namespace {

static_assert(kReaderSlot != kCompanionSlot, "the reader has a slot of its own");

// The host memory behind one Buffer (the companion and the reference it
// owns), as the collector is told of it.  It cannot see that memory, so dead
// Buffers would pile up between collections; a kilobyte each, a little more
// than the minimal host keeps, makes it collect them in time.
constexpr size_t kHostMemory = 1024;

// The prototype, and objects whose construction stopped, carry no companion.
void buffer_finalize(JS::GCContext *, JSObject *obj) {
    auto *companion = JS::GetMaybePtrFromReservedSlot<Companion>(obj, kCompanionSlot);
    if (!companion) return;
    JS::RemoveAssociatedMemory(obj, kHostMemory, JS::MemoryUse::Embedding1);
    object_free(companion);
}

const JSClassOps buffer_class_ops = {
    nullptr,          // addProperty
    nullptr,          // delProperty
    nullptr,          // enumerate
    nullptr,          // newEnumerate
    nullptr,          // resolve
    nullptr,          // mayResolve
    buffer_finalize,  // finalize
    nullptr,          // call
    nullptr,          // construct
    nullptr,          // trace
};

const JSPropertySpec buffer_properties[] = {JS_PS_END};

const JSFunctionSpec buffer_methods[] = {
    JS_FN("peek", buffer_peek, 3, 0),
    JS_FN("poke", buffer_poke, 3, 0),
    JS_FN("channelcount", buffer_channelcount, 0, 0),
    JS_FN("framecount", buffer_framecount, 0, 0),
    JS_FN("length", buffer_length, 0, 0),
    JS_FN("send", buffer_send, 5, 0),
    JS_FS_END,
};

// Buffer(name): a Buffer bound to the buffer of that name, whether or not it
// exists yet.  Called without `new` it acts as `new Buffer(name)`.  Wrong
// arguments post a console line and stop the script; so does a name holding
// NUL, which the host's symbol would cut short to another name.
bool buffer_construct(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.isConstructing()) {
        JS::RootedObject made(cx);
        if (!JS::Construct(cx, args.calleev(), JS::HandleValueArray(args), &made)) return false;
        args.rval().setObject(*made);
        return true;
    }
    JS::RootedObject obj(cx, JS_NewObjectForConstructor(cx, &buffer_class, args));
    if (!obj) return false;
    if (args.length() != 1) {
        object_error(nullptr,
                     "js: buffer requires one argument -- the name of the buffer~ to reference");
        return false;
    }
    if (!args[0].isString()) {
        object_error(nullptr, "js: buffer requires one argument which should be a string");
        return false;
    }
    JS::RootedString str(cx, args[0].toString());
    bool nul = false;
    if (!holds_nul(cx, str, &nul)) return false;
    if (nul) {
        object_error(nullptr, "js: buffer name cannot hold a NUL character");
        return false;
    }
    vel_symbol *name = symbol_of(cx, str);
    if (!name) return false;
    auto *companion = static_cast<Companion *>(companion_new(name));
    JS::SetReservedSlot(obj, kCompanionSlot, JS::PrivateValue(companion));
    JS::AddAssociatedMemory(obj, kHostMemory, JS::MemoryUse::Embedding1);
    args.rval().setObject(*obj);
    return true;
}

}  // namespace

JSObject *buffer_jsextension(void *, JSContext *cx, JSObject *global) {
    JS::RootedObject target(cx, global);
    return JS_InitClass(cx, target, nullptr, &buffer_class, buffer_construct, 0,
                        buffer_properties, buffer_methods, nullptr, nullptr);
}

vel_symbol *symbol_of(JSContext *cx, JS::HandleString str) {
    JS::UniqueChars text = JS_EncodeStringToUTF8(cx, str);
    if (!text) return nullptr;
    vel_symbol *sym = gensym(text.get());
    text.reset();
    return sym;
}

bool holds_nul(JSContext *cx, JS::HandleString str, bool *nul) {
    JSLinearString *linear = JS_EnsureLinearString(cx, str);
    if (!linear) return false;
    JS::AutoCheckCannotGC nogc;
    const size_t n = JS::GetLinearStringLength(linear);
    if (JS::LinearStringHasLatin1Chars(linear)) {
        const JS::Latin1Char *c = JS::GetLatin1LinearStringChars(nogc, linear);
        *nul = std::find(c, c + n, JS::Latin1Char{0}) != c + n;
    } else {
        const char16_t *c = JS::GetTwoByteLinearStringChars(nogc, linear);
        *nul = std::find(c, c + n, char16_t{0}) != c + n;
    }
    return true;
}

// Seen by every method's preamble (buffer.h), which checks `this` against it.
const JSClass buffer_class = {
    "Buffer", JSCLASS_HAS_RESERVED_SLOTS(2) | JSCLASS_FOREGROUND_FINALIZE, &buffer_class_ops,
    nullptr, nullptr, nullptr};

bool is_buffer_prototype(JSObject *obj) {
    return JS::GetClass(obj) == &buffer_class &&
           !JS::GetMaybePtrFromReservedSlot<Companion>(obj, kCompanionSlot);
}

bool buffer_ref_of_computed_this(JSContext *cx, const JS::CallArgs &args, vel_bufref **ref) {
    JS::RootedObject self(cx);
    if (!args.computeThis(cx, &self)) return false;
    *ref = buffer_ref_of(self);
    return true;
}
