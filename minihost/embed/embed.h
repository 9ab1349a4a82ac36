// How a host embeds the engine and loads the module: the engine context, a
// global object, the module loaded as the host loads it (dlopen, ext_main,
// the class "plenwick" from "box", a direct call of "jsextension"), and the
// evaluation of script text with its outcome.  Shared by the runner and the
// tests.
#pragma once

#include <jsapi.h>

#include <string>

#include "velmor_host.h"

namespace vembed {

// The engine and one context on this thread; at most one per process, since
// the engine starts and shuts down with it.  The host outlives it: finalizers
// call into the host.
class Engine {
  public:
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    JSContext *cx() const { return cx_; }
    bool ok() const { return cx_ != nullptr; }

  private:
    JSContext *cx_ = nullptr;
};

// A global object with the standard classes.
JSObject *new_global(JSContext *cx);

// Runs a full, non-incremental collection.
void collect(JSContext *cx);

// The module, loaded once and never unloaded, as the host does.
class Module {
  public:
    explicit Module(const std::string &path);
    bool ok() const { return plenwick_ != nullptr; }
    const std::string &error() const { return error_; }
    vel_class *plenwick() const { return plenwick_; }
    // Calls "jsextension" directly; the prototype of Buffer, or null.
    JSObject *install(JSContext *cx, JS::HandleObject global) const;

  private:
    vel_class *plenwick_ = nullptr;
    std::string error_;
};

struct Outcome {
    enum Kind { Completed, Stopped, Threw } kind = Completed;
    std::string message;  // the exception as a string, for Threw
    std::string file;     // where it was thrown
    unsigned line = 0;
};

// Evaluates code in the current realm; the completion value goes to result.
// A pending exception is taken and reported in the outcome.
Outcome evaluate(JSContext *cx, const std::string &code, const std::string &file,
                 JS::MutableHandleValue result);

// The outcome of an engine call that returned false: Stopped when nothing is
// pending, else Threw, with the pending exception taken and reported.
Outcome failure(JSContext *cx);

// Where the innermost running script is, as "FILE:LINE", or "" outside any.
std::string scripted_caller(JSContext *cx);

}  // namespace vembed
