// The module's entry point and the companion class "plenwick" that it
// registers in the host's "box" namespace: the new and free functions, and
// the two methods the host calls directly, "jsextension" and "notify".
#include "companion.h"

vel_symbol **common_symbols = nullptr;
vel_class *plenwick_class = nullptr;

void *companion_new(vel_symbol *name) {
    auto *companion = static_cast<Companion *>(object_alloc(plenwick_class));
    bool named = name && name != common_symbols[VEL_SENTINEL_SYMBOL_INDEX];
    companion->ref = named ? buffer_ref_new(companion, name) : nullptr;
    return companion;
}

namespace {

// The host calls the class's functions through the signatures of their type
// codes, so each is defined with exactly that signature and takes the
// companion as an untyped object.
void plenwick_free(void *object) { object_free(static_cast<Companion *>(object)->ref); }

// Hands a notice about the referenced buffer to the reference, which follows
// it; the host gets back what the reference answers.
void *plenwick_notify(void *object, vel_symbol *sender_name, vel_symbol *message, void *sender,
                      void *data) {
    auto *companion = static_cast<Companion *>(object);
    return buffer_ref_notify(companion->ref, sender_name, message, sender, data);
}

// The function stored untyped; Fn, the signature the host calls it with, must
// be the function's own, or this does not compile.
using jsextension_fn = JSObject *(*)(void *self, JSContext *cx, JSObject *global);

template <typename Fn>
vel_method method(Fn f) {
    return reinterpret_cast<vel_method>(f);
}

}  // namespace

#if defined(_WIN32)
#define PLENWICK_EXPORT __declspec(dllexport)
#else
#define PLENWICK_EXPORT __attribute__((visibility("default")))
#endif

extern "C" PLENWICK_EXPORT void ext_main(void *) {
    common_symbols = common_symbols_gettable();
    vel_class *c = class_new("plenwick", method<vel_new_fn>(companion_new),
                             method<vel_free_fn>(plenwick_free), sizeof(Companion), nullptr,
                             VEL_ARG_OPTSYM, VEL_ARG_END);
    class_addmethod(c, method<jsextension_fn>(buffer_jsextension), "jsextension", VEL_ARG_DIRECT,
                    VEL_ARG_END);
    class_addmethod(c, method<vel_notify_fn>(plenwick_notify), "notify", VEL_ARG_DIRECT,
                    VEL_ARG_END);
    class_register(gensym("box"), c);
    plenwick_class = c;
}
