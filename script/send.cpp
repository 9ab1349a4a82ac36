// send(message, argument...): delivers a message to the buffer object of the
// named buffer, with one atom for each argument after the message name, and
// gives 0 once the buffer object has acted on it.  -1 when no buffer of the
// name exists or the message name is not a string, and -1 after a console
// line when the name or a string argument holds NUL; nothing is then
// interned, allocated or delivered.
#include "buffer.h"

namespace {

// One argument into its atom.  Numbers go by how the engine holds them, so a
// whole number held as a double stays a float.  Nothing here runs script
// code: an argument that is neither a number nor a string is never converted
// by the engine, and becomes an integer so that no atom is left unset.
[[nodiscard]] bool set_atom(JSContext *cx, JS::HandleValue v, vel_atom *a) {
    if (v.isInt32()) {
        atom_setlong(a, v.toInt32());
        return true;
    }
    if (v.isDouble()) {
        atom_setfloat(a, v.toDouble());
        return true;
    }
    if (v.isString()) {
        JS::RootedString str(cx, v.toString());
        vel_symbol *sym = symbol_of(cx, str);
        if (!sym) return false;
        atom_setsym(a, sym);
        return true;
    }
    atom_setlong(a, v.isBoolean() && v.toBoolean() ? 1 : 0);
    return true;
}

// Whether the message name or a string argument holds NUL, which no symbol
// can carry: its text would end there and say something else (a file name
// that loses its last part, a message that is another one).  Asked before
// anything is interned, so a refused message leaves nothing behind.
[[nodiscard]] bool any_string_holds_nul(JSContext *cx, const JS::CallArgs &args, bool *nul) {
    JS::RootedString str(cx);
    for (unsigned i = 0; i < args.length(); ++i) {
        if (!args[i].isString()) continue;
        str = args[i].toString();
        if (!holds_nul(cx, str, nul)) return false;
        if (*nul) return true;
    }
    return true;
}

}  // namespace

bool buffer_send(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vel_bufref *ref = nullptr;
    if (!buffer_ref_of_this(cx, args, &ref)) return false;
    args.rval().setInt32(-1);
    if (!buffer_ref_exists(ref)) return true;
    if (args.length() == 0 || !args[0].isString()) return true;
    bool nul = false;
    if (!any_string_holds_nul(cx, args, &nul)) return false;
    if (nul) {
        object_error(nullptr, "js: buffer send() cannot carry a NUL character in a string");
        return true;
    }
    vel_buffer *b = buffer_ref_getobject(ref);
    // When the engine cannot encode a string (out of memory) the call fails
    // with the engine's exception pending, after the atom list has gone back
    // to the host, and nothing is sent: a message without its name or one of
    // its arguments is not the message the script meant.
    JS::RootedString name(cx, args[0].toString());
    vel_symbol *message = symbol_of(cx, name);
    if (!message) return false;
    // The engine caps argument counts far below 2^31.
    const int32_t n = static_cast<int32_t>(args.length() - 1);
    HostBlock<vel_atom> atoms;
    atoms.raw(n);
    for (unsigned i = 1; i < args.length(); ++i)
        if (!set_atom(cx, args[i], &atoms[i - 1])) return false;
    object_method_typed(b, message, n, atoms.get(), nullptr);
    args.rval().setInt32(0);
    return true;
}
