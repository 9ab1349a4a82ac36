// How a host embeds the engine and loads the module: the engine context with
// its promise job queue, its tracking of rejections that nothing handles and
// a listener of console lines; a global object; the module loaded as the host
// loads it (dlopen, ext_main, the class "plenwick" from "box", a direct call
// of "jsextension"); and the running of script text with its outcome.
// Shared by the runner, the tests and the benchmark.
#pragma once

#include <js/Promise.h>
#include <js/experimental/JSStencil.h>
#include <jsapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmor_api.h"

namespace vembed {

struct Outcome {
    enum Kind { Completed, Stopped, Threw } kind = Completed;
    std::string message;  // the exception as a string, for Threw
    std::string file;     // where it was thrown
    unsigned line = 0;
    // The frames of the stack where it was thrown, innermost first, each as
    // the engine writes one ("NAME@FILE:LINE:COLUMN", a frame reached through
    // a promise job led by its cause, "CAUSE*"); empty when the exception
    // carries no stack.  A frame's text may hold any character, newlines
    // included.
    std::vector<std::string> stack;
    // For Threw: the engine ran out of memory.  The engine's own report of
    // that has no location; file and line are then where the innermost
    // script was when it happened, or empty outside any.
    bool out_of_memory = false;
    // For Stopped: "FILE:LINE" of the script where the module last posted a
    // console line (it posts its line before it stops a script, and the stop
    // itself carries no location), or "" when it posted none.
    std::string where;
};

class Jobs;
class SelfHostedCache;

// The largest heap the engine takes: its limit is a 32-bit count of bytes.
constexpr uint64_t kMaxHeapCeiling = 0xffffffff;

struct EngineOptions {
    // The engine's background work (the collector's parallel tasks and
    // background sweeping, source compression) runs on this thread, with no
    // helper thread: a task the engine waits for it runs itself as it waits,
    // the rest when run_background_work is called, and compilation is not
    // put off to a helper.  For a process that collects small heaps very
    // often, where handing each task to a helper and back costs more than
    // the task (the fuzzer).
    bool no_helper_threads = false;
    // Bounds the engine's heap of objects and strings (not the memory of
    // array elements or typed arrays); beyond it an allocation fails as out
    // of memory; a limit above kMaxHeapCeiling is taken as that.  The
    // engine's own default suits tests and benchmarks, whose heaps stay
    // small; a host program whose scripts may grow sets its own.
    uint64_t max_heap_bytes = JS::DefaultHeapMaxBytes;
    // The engine's self-hosted code decoded from this cache file
    // (self_hosted_cache.h) when it may be used, else compiled: scripts run
    // the same either way, the start is only quicker.  Empty: compiled.
    std::string self_hosted_cache;
    // Instead, compiled and written to this cache file (the build makes it).
    std::string make_self_hosted_cache;
};

// The engine and one context on this thread; at most one per process, since
// the engine starts and shuts down with it.  The host outlives it: finalizers
// call into the host.
class Engine {
  public:
    explicit Engine(const EngineOptions &options = EngineOptions());
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    JSContext *cx() const { return cx_; }
    bool ok() const { return cx_ != nullptr; }
    // EngineOptions::max_heap_bytes as the engine took it.
    uint64_t max_heap_bytes() const { return max_heap_; }
    // Whether the self-hosted code came from the cache file; when one was
    // given and not used (or none could be made), why.
    bool self_hosted_from_cache() const { return from_cache_; }
    const std::string &self_hosted_cache_note() const { return cache_note_; }

    // Runs code in the current realm, then the promise jobs it queued until
    // none is left, then reports the first rejection that nothing handled as
    // an uncaught exception.  The completion value of the code goes to
    // result.
    Outcome run(const std::string &code, const std::string &file,
                JS::MutableHandleValue result);
    // As run, but the compiled form of each (code, file) is kept and made
    // into a script again in the current realm on its next run: for a
    // caller that runs the same short texts over and over, in ever new
    // globals (the fuzzer).  At most kCachedTexts are kept, since every
    // collection goes through what the kept ones hold and takes the longer
    // the more there are; past that the cache starts again empty.
    Outcome run_cached(const std::string &code, const std::string &file,
                       JS::MutableHandleValue result);
    static constexpr size_t kCachedTexts = 256;
    // Calls fn with this and args in the current realm as a task of the
    // host's event loop (a timer's callback), then the promise jobs it
    // queued and the rejections nothing handled, as run does.
    Outcome call(JS::HandleValue thisv, JS::HandleValue fn, const JS::HandleValueArray &args);
    // Drops queued jobs and remembered rejections, which keep their objects
    // alive; call before a collection that must find the script's objects
    // dead.
    void drop_pending();
    // With no_helper_threads: runs the background work queued so far.
    void run_background_work();
    // Whether console lines stay in the host's console after they were seen
    // (tests read them back; a runner only echoes them).
    void keep_console_lines(bool keep) { keep_console_ = keep; }
    // Called with every console line posted while code runs, before the
    // host echoes it; which lines matter is the caller's to decide.  An
    // empty function listens to none.
    using ConsoleListener = std::function<void(const std::string &line)>;
    void listen_to_console(ConsoleListener fn) { console_listener_ = std::move(fn); }

  private:
    static void track_rejection(JSContext *cx, bool, JS::HandleObject promise,
                                JS::PromiseRejectionHandlingState state, void *data);
    static void on_console_line(const std::string &line, void *data);
    static void on_out_of_memory(JSContext *cx, void *data);
    Outcome unhandled_rejection();
    template <typename Body>
    Outcome run_with(Body body);
    JSContext *new_context(const EngineOptions &options, bool from_cache);

    bool started_ = false;  // JS_Init succeeded, so JS_ShutDown is owed
    // Mapped until the engine has shut down: its self-hosted code lives in it.
    std::unique_ptr<SelfHostedCache> cache_;
    bool from_cache_ = false;
    std::string cache_note_;
    bool no_helper_threads_ = false;
    JSContext *cx_ = nullptr;
    std::unique_ptr<Jobs> jobs_;
    std::vector<std::unique_ptr<JS::PersistentRootedObject>> rejections_;
    bool in_script_ = false;
    bool keep_console_ = true;
    ConsoleListener console_listener_;
    std::string where_;
    uint64_t max_heap_;
    // Where the innermost script was at the last out-of-memory of a run;
    // kept in place, since memory may be short then.
    char oom_file_[4096] = "";
    unsigned oom_line_ = 0;
    std::unordered_map<std::string, RefPtr<JS::Stencil>> compiled_;
};

// A global object with the standard classes, in a new realm.
JSObject *new_global(JSContext *cx, const JS::RealmOptions &options = JS::RealmOptions());

// Runs a full, non-incremental collection.
void collect(JSContext *cx);
// As collect, but neither compacting the heap nor giving its emptied
// memory back at once: for a caller whose next script makes a heap much
// like the last one's, in what that one had.
void collect_keeping_memory(JSContext *cx);

// Whether the calling thread may run on one processor only (its affinity,
// as taskset or a container's cpuset gives it).  The engine then compiles
// hot code on the thread that runs it rather than on a helper.
bool runs_on_one_processor();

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

// The outcome of an engine call that returned false: Stopped when nothing is
// pending, else Threw, with the pending exception taken and reported, its
// stack included.
Outcome failure(JSContext *cx);

}  // namespace vembed
