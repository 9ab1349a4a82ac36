// Engine start-up with its heap limit, job queue and rejection tracking, the
// module loader, and the running of script text for the host.
#include "embed.h"

#include <dlfcn.h>
#include <js/BuildId.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/HelperThreadAPI.h>
#include <js/Initialization.h>
#include <js/MemoryCallbacks.h>
#include <js/SavedFrameAPI.h>
#include <js/SourceText.h>
#include <js/Stack.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include <sched.h>
#include <unistd.h>

#include "self_hosted_cache.h"
#include "task_threads.h"
#include "velmor_host.h"

namespace vembed {

namespace {

const JSClass global_class = {"global", JSCLASS_GLOBAL_FLAGS, &JS::DefaultGlobalClassOps,
                              nullptr, nullptr, nullptr};

using ext_main_fn = void (*)(void *);
using jsextension_fn = JSObject *(*)(void *self, JSContext *cx, JSObject *global);

Outcome evaluate(JSContext *cx, const std::string &code, const std::string &file,
                 JS::MutableHandleValue result) {
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    result.setUndefined();
    if (source.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed) &&
        JS::Evaluate(cx, options, source, result))
        return Outcome();
    return failure(cx);
}

// Where the innermost running script is, as "FILE:LINE", or "" outside any.
std::string scripted_caller(JSContext *cx) {
    JS::AutoFilename name;
    unsigned line = 0;
    if (!JS::DescribeScriptedCaller(cx, &name, &line) || !name.get()) return "";
    return std::string(name.get()) + ":" + std::to_string(line);
}

// The pending exception when it is the engine's own report of running out
// of memory: the string "out of memory", thrown with no stack.
bool is_out_of_memory(JSContext *cx, const JS::ExceptionStack &stack) {
    bool same = false;
    return !stack.stack() && stack.exception().isString() &&
           JS_StringEqualsAscii(cx, stack.exception().toString(), "out of memory", &same) &&
           same;
}

// A string of the engine's as UTF-8; "" for null or when it cannot be encoded.
std::string utf8(JSContext *cx, JSString *str) {
    if (!str) return "";
    JS::RootedString rooted(cx, str);
    JS::UniqueChars chars = JS_EncodeStringToUTF8(cx, rooted);
    JS_ClearPendingException(cx);
    return chars ? chars.get() : "";
}

// The frames of a saved stack, innermost first, written frame by frame so
// that what a name or file holds never splits one frame into two; the
// engine's own functions are left out, as its stack strings leave them.
std::vector<std::string> stack_frames(JSContext *cx, JS::HandleObject stack) {
    constexpr auto kOwn = JS::SavedFrameSelfHosted::Exclude;
    std::vector<std::string> frames;
    JS::RootedObject frame(cx, stack);
    JS::RootedString text(cx);
    bool async = false;  // frame was reached from a promise job it started
    while (frame) {
        std::string line;
        if (JS::GetSavedFrameFunctionDisplayName(cx, nullptr, frame, &text, kOwn) !=
            JS::SavedFrameResult::Ok)
            break;
        std::string name = utf8(cx, text);
        if (async) {
            (void)JS::GetSavedFrameAsyncCause(cx, nullptr, frame, &text, kOwn);
            line = (text ? utf8(cx, text) : std::string("async")) + "*";
        }
        (void)JS::GetSavedFrameSource(cx, nullptr, frame, &text, kOwn);
        uint32_t lineno = 0, column = 0;
        (void)JS::GetSavedFrameLine(cx, nullptr, frame, &lineno, kOwn);
        (void)JS::GetSavedFrameColumn(cx, nullptr, frame, &column, kOwn);
        frames.push_back(line + name + "@" + utf8(cx, text) + ":" + std::to_string(lineno) +
                         ":" + std::to_string(column));
        JS::RootedObject next(cx);
        (void)JS::GetSavedFrameParent(cx, nullptr, frame, &next, kOwn);
        async = !next;
        if (async) (void)JS::GetSavedFrameAsyncParent(cx, nullptr, frame, &next, kOwn);
        frame = next;
    }
    JS_ClearPendingException(cx);
    return frames;
}

}  // namespace

// Promise jobs, run after the script's own code until none is left, as a
// shell runs them.  A job that throws or that the module stops ends the run
// as the script's code would; the engine's own queue would pass over both.
class Jobs : public JS::JobQueue {
  public:
    JSObject *getIncumbentGlobal(JSContext *cx) override { return JS::CurrentGlobalOrNull(cx); }
    bool enqueuePromiseJob(JSContext *cx, JS::HandleObject, JS::HandleObject job,
                           JS::HandleObject, JS::HandleObject) override {
        jobs_.push_back(std::make_unique<JS::PersistentRootedObject>(cx, job));
        return true;
    }
    void runJobs(JSContext *cx) override {
        while (!jobs_.empty() && failed_.kind == Outcome::Completed) {
            JS::RootedObject job(cx, *jobs_.front());
            jobs_.pop_front();
            JSAutoRealm realm(cx, job);
            JS::RootedValue ignored(cx);
            if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(),
                          &ignored))
                failed_ = failure(cx);
        }
    }
    bool empty() const override { return jobs_.empty(); }
    // Runs what is queued; how the jobs ended: Completed unless one threw or
    // was stopped, after which the rest are dropped.
    Outcome drain(JSContext *cx) {
        failed_ = Outcome();
        runJobs(cx);
        if (failed_.kind != Outcome::Completed) jobs_.clear();
        return failed_;
    }
    void clear() { jobs_.clear(); }

  private:
    // The queued jobs, taken out of the queue while the engine runs code
    // that must not run them, and put back when it is done (for the
    // debugger, which no host of ours offers).
    class JobsSetAside : public SavedJobQueue {
      public:
        explicit JobsSetAside(Jobs *queue) : queue_(queue), jobs_(std::move(queue->jobs_)) {}
        ~JobsSetAside() override { queue_->jobs_ = std::move(jobs_); }

      private:
        Jobs *queue_;
        std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
    };
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext *) override {
        return js::MakeUnique<JobsSetAside>(this);
    }

    std::deque<std::unique_ptr<JS::PersistentRootedObject>> jobs_;
    Outcome failed_;
};

namespace {

// With no helper threads, whether the engine has queued background work since
// it was last run: set by the engine as it queues a task, on its own thread
// or on the one that runs the work.
std::atomic<bool> background_work{false};

// The stack of a helper thread, as the engine gives its own: about 2 MiB,
// two pages less, so that the kernel never backs it with one huge page.
constexpr size_t kHelperStackSize = 2048 * 1024 - 2 * 4096;

// The engine's helper tasks run here, on threads started as tasks come.  As
// many threads at most as the engine's own pool has (a thread a processor, 2
// to 8), with the stack size it gives them.
TaskThreads &helper_threads() {
    static TaskThreads *const threads = [] {
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        const size_t count = std::clamp<long>(cpus, 2, 8);
        return new TaskThreads(JS::RunHelperThreadTask, count, kHelperStackSize);
    }();
    return *threads;
}

// The engine's encoding of what it caches (the self-hosted code among it)
// carries this id, and a decoder refuses an encoding made under another.
bool engine_build_id_op(JS::BuildIdCharVector *id) {
    const std::string &own = engine_build_id();
    return !own.empty() && id->append(own.data(), own.size());
}

// Where the cache file is being made, and the reason when it cannot be.
const std::string *cache_to_make = nullptr;
std::string *cache_error = nullptr;

bool write_cache(JSContext *, JS::SelfHostedCache code) {
    return write_self_hosted_cache(*cache_to_make, code.data(), code.size(), cache_error);
}

}  // namespace

// Started as the engine's embedders do: JS_Init, a context, its self-hosted
// code; ended in the reverse order, each step only when it was taken.
Engine::Engine(const EngineOptions &options)
    : max_heap_(std::min(options.max_heap_bytes, kMaxHeapCeiling)) {
    if (!JS_Init()) return;
    started_ = true;
    JS::SetProcessBuildIdOp(engine_build_id_op);
    if (options.no_helper_threads) {
        // A pool of one thread that never starts the tasks given it: the
        // engine runs a task it waits for itself when no thread has started
        // it, and asks this pool again for the rest after each one it ran.
        no_helper_threads_ = true;
        JS::SetHelperThreadTaskCallback([](JS::DispatchReason) { background_work = true; }, 1,
                                        size_t(1) << 20);
    } else {
        JS::SetHelperThreadTaskCallback([](JS::DispatchReason) { helper_threads().dispatch(); },
                                        helper_threads().max_threads(), kHelperStackSize);
    }
    if (!options.self_hosted_cache.empty())
        cache_ = SelfHostedCache::open(options.self_hosted_cache, &cache_note_);
    JSContext *cx = new_context(options, cache_ != nullptr);
    // A cache the engine refused to decode, which the checks of its file
    // should never let through: the context starts again without it.
    if (!cx && cache_) {
        cache_note_ = options.self_hosted_cache + " was refused by the engine";
        cx = new_context(options, false);
    }
    if (!cx) return;
    from_cache_ = cache_ && cache_note_.empty();
    jobs_ = std::make_unique<Jobs>();
    JS::SetJobQueue(cx, jobs_.get());
    JS::SetPromiseRejectionTrackerCallback(cx, track_rejection, this);
    JS::SetOutOfMemoryCallback(cx, on_out_of_memory, this);
    cx_ = cx;
}

// A context with its self-hosted code, decoded from the cache or compiled
// (and written out when asked); null when it cannot be made.
JSContext *Engine::new_context(const EngineOptions &options, bool from_cache) {
    JSContext *cx = JS_NewContext(static_cast<uint32_t>(max_heap_));
    if (!cx) return nullptr;
    // On one processor a helper's compilation takes the processor from the
    // script, which meanwhile runs its slower code, and each hand-over costs
    // two switches: compiling where the script runs is quicker.
    if (no_helper_threads_ || runs_on_one_processor())
        JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_OFFTHREAD_COMPILATION_ENABLE, 0);
    bool ok;
    if (from_cache) {
        ok = JS::InitSelfHostedCode(cx, JS::SelfHostedCache(cache_->code(), cache_->code_size()));
    } else if (!options.make_self_hosted_cache.empty()) {
        cache_to_make = &options.make_self_hosted_cache;
        cache_error = &cache_note_;
        ok = JS::InitSelfHostedCode(cx, nullptr, write_cache);
        cache_to_make = nullptr;
        cache_error = nullptr;
    } else {
        ok = JS::InitSelfHostedCode(cx);
    }
    if (ok) return cx;
    JS_DestroyContext(cx);
    return nullptr;
}

Engine::~Engine() {
    // Kept stencils go back to the engine while it is still up: the member
    // itself would be destroyed after JS_ShutDown.
    compiled_.clear();
    if (cx_) {
        drop_pending();
        run_background_work();
        JS_DestroyContext(cx_);
    }
    // The engine waits for every task before it shuts down.
    run_background_work();
    if (started_) JS_ShutDown();
    // The engine ran every task it dispatched before it shut down.
    if (started_ && !no_helper_threads_) helper_threads().stop();
    cache_.reset();
}

void Engine::run_background_work() {
    if (!no_helper_threads_ || !background_work) return;
    // On a thread of its own, as the engine runs a helper task: it gives
    // that thread a context of its own for the task, which this thread's
    // must not be replaced by.
    std::thread helper([] {
        while (background_work.exchange(false)) JS::RunHelperThreadTask();
    });
    helper.join();
}

void Engine::drop_pending() {
    jobs_->clear();
    rejections_.clear();
}

// Promises rejected with no handler, in order; one that gets a handler later
// leaves the list.
void Engine::track_rejection(JSContext *cx, bool, JS::HandleObject promise,
                             JS::PromiseRejectionHandlingState state, void *data) {
    auto &list = static_cast<Engine *>(data)->rejections_;
    if (state == JS::PromiseRejectionHandlingState::Unhandled) {
        list.push_back(std::make_unique<JS::PersistentRootedObject>(cx, promise));
        return;
    }
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (**it == promise) {
            list.erase(it);
            return;
        }
    }
}

// The first rejection that nothing handled, reported as an uncaught exception
// thrown where the promise was rejected.
Outcome Engine::unhandled_rejection() {
    if (rejections_.empty()) return Outcome();
    JS::RootedObject promise(cx_, *rejections_.front());
    rejections_.clear();
    JSAutoRealm realm(cx_, promise);
    JS::RootedValue reason(cx_, JS::GetPromiseResult(promise));
    JS::RootedObject site(cx_, JS::GetPromiseResolutionSite(promise));
    JS::SetPendingExceptionStack(cx_, JS::ExceptionStack(cx_, reason, site));
    Outcome out = failure(cx_);
    out.message += " (in a promise that nothing handled)";
    return out;
}

void Engine::on_console_line(const std::string &line, void *data) {
    auto *self = static_cast<Engine *>(data);
    if (self->in_script_) {
        std::string where = scripted_caller(self->cx_);
        if (!where.empty()) self->where_ = where;
    }
    if (self->console_listener_) self->console_listener_(line);
    // What the script printed comes before the line on standard error.
    std::fflush(stdout);
    if (!self->keep_console_) vhost::console_clear();
}

// Called where the allocation failed, before the engine unwinds: the only
// moment the script's place is known.  Nothing here may allocate.
void Engine::on_out_of_memory(JSContext *cx, void *data) {
    auto *self = static_cast<Engine *>(data);
    JS::AutoFilename name;
    unsigned line = 0;
    if (JS::DescribeScriptedCaller(cx, &name, &line) && name.get()) {
        size_t n = std::min(std::strlen(name.get()), sizeof self->oom_file_ - 1);
        std::memcpy(self->oom_file_, name.get(), n);
        self->oom_file_[n] = '\0';
        self->oom_line_ = line;
    }
}

// The code's own outcome from body(), then the jobs it queued and the
// rejections nothing handled.
template <typename Body>
Outcome Engine::run_with(Body body) {
    vhost::console_set_listener(on_console_line, this);
    in_script_ = true;
    where_.clear();
    oom_file_[0] = '\0';
    oom_line_ = 0;
    Outcome out = body();
    if (out.kind == Outcome::Completed) out = jobs_->drain(cx_);
    if (out.kind == Outcome::Completed) out = unhandled_rejection();
    in_script_ = false;
    vhost::console_set_listener(nullptr, nullptr);
    rejections_.clear();
    if (out.kind == Outcome::Stopped) out.where = where_;
    if (out.out_of_memory && out.file.empty()) {
        out.file = oom_file_;
        out.line = oom_line_;
    }
    return out;
}

Outcome Engine::run(const std::string &code, const std::string &file,
                    JS::MutableHandleValue result) {
    return run_with([&] { return evaluate(cx_, code, file, result); });
}

Outcome Engine::run_cached(const std::string &code, const std::string &file,
                           JS::MutableHandleValue result) {
    return run_with([&] {
        result.setUndefined();
        JS::CompileOptions options(cx_);
        options.setFileAndLine(file.c_str(), 1);
        std::string key = file + '\n' + code;
        auto it = compiled_.find(key);
        if (it == compiled_.end()) {
            JS::SourceText<mozilla::Utf8Unit> source;
            if (!source.init(cx_, code.data(), code.size(), JS::SourceOwnership::Borrowed))
                return failure(cx_);
            RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx_, options, source);
            if (!stencil) return failure(cx_);
            if (compiled_.size() >= kCachedTexts) compiled_.clear();
            it = compiled_.emplace(std::move(key), std::move(stencil)).first;
        }
        JS::InstantiateOptions instantiate(options);
        JS::RootedScript script(cx_, JS::InstantiateGlobalStencil(cx_, instantiate, it->second));
        if (script && JS_ExecuteScript(cx_, script, result)) return Outcome();
        return failure(cx_);
    });
}

Outcome Engine::call(JS::HandleValue thisv, JS::HandleValue fn, const JS::HandleValueArray &args) {
    return run_with([&] {
        JS::RootedValue ignored(cx_);
        if (JS::Call(cx_, thisv, fn, args, &ignored)) return Outcome();
        return failure(cx_);
    });
}

bool runs_on_one_processor() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) == 1;
}

JSObject *new_global(JSContext *cx, const JS::RealmOptions &options) {
    return JS_NewGlobalObject(cx, &global_class, nullptr, JS::FireOnNewGlobalHook, options);
}

void collect(JSContext *cx) { JS::NonIncrementalGC(cx, JS::GCOptions::Shrink, JS::GCReason::API); }

void collect_keeping_memory(JSContext *cx) {
    JS::NonIncrementalGC(cx, JS::GCOptions::Normal, JS::GCReason::API);
}

Module::Module(const std::string &path) {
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
    entry(nullptr);
    vel_class *c = vhost::find_class("box", "plenwick");
    if (!c || !vhost::find_method(c, "jsextension")) {
        error_ = "module " + path + " registered no class plenwick with \"jsextension\" in box";
        return;
    }
    plenwick_ = c;
}

JSObject *Module::install(JSContext *cx, JS::HandleObject global) const {
    auto fn = reinterpret_cast<jsextension_fn>(vhost::find_method(plenwick_, "jsextension"));
    return fn(nullptr, cx, global);
}

Outcome failure(JSContext *cx) {
    Outcome out;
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
    // Reporting it the usual way would need memory that is not there.
    if (is_out_of_memory(cx, stack)) {
        out.out_of_memory = true;
        out.message = "out of memory";
        return out;
    }
    JS::ErrorReportBuilder report(cx);
    if (!report.init(cx, stack, JS::ErrorReportBuilder::WithSideEffects)) {
        JS_ClearPendingException(cx);
        out.message = "an exception that could not be read";
        return out;
    }
    out.message = report.toStringResult() ? report.toStringResult().c_str() : "";
    if (JSErrorReport *r = report.report()) {
        if (r->filename) out.file = r->filename;
        out.line = r->lineno;
    }
    out.stack = stack_frames(cx, stack.stack());
    return out;
}

}  // namespace vembed
