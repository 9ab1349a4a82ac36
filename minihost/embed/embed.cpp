// Engine start-up, the module loader and script evaluation for the host.
#include "embed.h"

#include <dlfcn.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/Initialization.h>
#include <js/SourceText.h>

#include <cstdlib>

namespace vembed {

namespace {

const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                              nullptr, nullptr, nullptr};

using ext_main_fn = void (*)(void *);
using jsextension_fn = JSObject *(*)(void *self, JSContext *cx, JSObject *global);

}  // namespace

// Each failure leaves cx_ null, which is what ok() tests.
Engine::Engine() {
    if (!JS_Init()) return;
    cx_ = JS_NewContext(JS::DefaultHeapMaxBytes);
    if (!cx_) return;
    // Self-hosted code has to be ready before the first global is made. On failure the context is
    // destroyed here and nulled, so the destructor does not destroy it again.
    if (!JS::InitSelfHostedCode(cx_)) {
        JS_DestroyContext(cx_);
        cx_ = nullptr;
    }
}

Engine::~Engine() {
    // The context goes before the engine shuts down; its last collection runs finalizers, which
    // may still call the host.
    if (cx_) JS_DestroyContext(cx_);
    JS_ShutDown();
}

// The result is a bare pointer that a collection could invalidate, so the caller roots it at once,
// as run_script does.
JSObject *new_global(JSContext *cx) {
    JS::RealmOptions options;
    return JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options);
}

void collect(JSContext *cx) { JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API); }

Module::Module(const std::string &path) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, rather than at a later call.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        error_ = "cannot load module " + path + ": " + (why ? why : "unknown error");
        return;
    }
    auto entry = reinterpret_cast<ext_main_fn>(dlsym(handle, "ext_main"));
    if (!entry) {
        error_ = "module " + path + " has no ext_main";
        return;
    }
    // The lookup below depends on this call, in which the module registers its classes.
    entry(nullptr);
    vel_class *c = vhost::find_class("box", "plenwick");
    if (!c || !vhost::find_method(c, "jsextension")) {
        error_ = "module " + path + " registered no class plenwick with \"jsextension\" in box";
        return;
    }
    // Set only after both checks, so ok() also means that install will find its method.
    plenwick_ = c;
}

JSObject *Module::install(JSContext *cx, JS::HandleObject global) const {
    auto fn = reinterpret_cast<jsextension_fn>(vhost::find_method(plenwick_, "jsextension"));
    return fn(nullptr, cx, global);
}

Outcome evaluate(JSContext *cx, const std::string &code, const std::string &file,
                 JS::MutableHandleValue result) {
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    // Cleared first, so a failed run leaves undefined rather than an earlier value.
    result.setUndefined();
    if (source.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed) &&
        JS::Evaluate(cx, options, source, result))
        return Outcome();
    return failure(cx);
}

Outcome failure(JSContext *cx) {
    Outcome out;
    // False with nothing pending means the script was terminated, which no catch block can see.
    if (!JS_IsExceptionPending(cx)) {
        out.kind = Outcome::Stopped;
        return out;
    }
    out.kind = Outcome::Threw;
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        JS_ClearPendingException(cx);
        out.message = "an exception that could not be read";
        return out;
    }
    JS::ErrorReportBuilder report(cx);
    // Turning a thrown object into a string may run its own toString, which can throw in turn;
    // hence the clearing below.
    if (!report.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
        JS_ClearPendingException(cx);
        out.message = "an exception that could not be read";
        return out;
    }
    out.message = report.toStringResult() ? report.toStringResult().c_str() : "";
    if (JSErrorReport *r = report.report()) {
        // Copied, since the report belongs to the builder and ends with this function.
        if (r->filename) out.file = r->filename;
        out.line = r->lineno;
    }
    return out;
}

std::string scripted_caller(JSContext *cx) {
    JS::AutoFilename name;
    unsigned line = 0;
    if (!JS::DescribeScriptedCaller(cx, &name, &line) || !name.get()) return "";
    return std::string(name.get()) + ":" + std::to_string(line);
}

}  // namespace vembed
