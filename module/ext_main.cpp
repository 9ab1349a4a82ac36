// The module's entry point and the companion class "plenwick" that it
// registers in the host's "box" namespace: the new and free functions, and
// the two methods the host calls directly, "jsextension" and "notify".
#include "companion.h"

vel_symbol **common_symbols = nullptr;
vel_class *plenwick_class = nullptr;

Companion *companion_new(vel_symbol *name) {
    auto *x = static_cast<Companion *>(object_alloc(plenwick_class));
    bool named = name && name != common_symbols[VEL_SENTINEL_SYMBOL_INDEX];
    x->ref = named ? buffer_ref_new(x, name) : nullptr;
    return x;
}

namespace {

void plenwick_free(Companion *x) { object_free(x->ref); }

// Hands a notice about the referenced buffer to the reference, which follows
// it; the host gets back what the reference answers.
void *plenwick_notify(Companion *x, vel_symbol *sender_name, vel_symbol *message, void *sender,
                      void *data) {
    return buffer_ref_notify(x->ref, sender_name, message, sender, data);
}

template <typename F>
vel_method method(F f) {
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
    vel_class *c = class_new("plenwick", method(companion_new), method(plenwick_free),
                             sizeof(Companion), nullptr, VEL_ARG_OPTSYM, VEL_ARG_END);
    class_addmethod(c, method(buffer_jsextension), "jsextension", VEL_ARG_DIRECT, VEL_ARG_END);
    class_addmethod(c, method(plenwick_notify), "notify", VEL_ARG_DIRECT, VEL_ARG_END);
    class_register(gensym("box"), c);
    plenwick_class = c;
}
