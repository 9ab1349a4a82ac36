// post(...) writes its arguments to standard output; gc() runs a full
// collection.
#include "globals.h"

#include <js/CharacterEncoding.h>
#include <js/Conversions.h>

#include <cstdio>
#include <string>

#include "embed.h"

namespace vrun {

namespace {

// post(...): the arguments as strings, one space apart, nothing added.
bool global_post(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    std::string out;
    for (unsigned i = 0; i < args.length(); ++i) {
        JS::RootedString s(cx, JS::ToString(cx, args[i]));
        JSLinearString *linear = s ? JS_EnsureLinearString(cx, s) : nullptr;
        if (!linear) return false;
        JS::UniqueChars text = JS_EncodeStringToUTF8(cx, s);
        if (!text) return false;
        if (i) out += ' ';
        out.append(text.get(), JS::GetDeflatedUTF8StringLength(linear));  // NULs included
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    args.rval().setUndefined();
    return true;
}

bool global_gc(JSContext *cx, unsigned argc, JS::Value *vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    vembed::collect(cx);
    args.rval().setUndefined();
    return true;
}

const JSFunctionSpec kGlobals[] = {JS_FN("post", global_post, 0, 0), JS_FS_END};
const JSFunctionSpec kGcGlobal[] = {JS_FN("gc", global_gc, 0, 0), JS_FS_END};

}  // namespace

bool define_globals(JSContext *cx, JS::HandleObject global, bool expose_gc) {
    return JS_DefineFunctions(cx, global, kGlobals) &&
           (!expose_gc || JS_DefineFunctions(cx, global, kGcGlobal));
}

}  // namespace vrun
