// The pool of the engine's helper tasks: no thread before the first
// dispatch, one run for each dispatch, no more threads than its limit, all
// runs done when it stops; and the engine's own off-thread work runs on it.
#include <js/CompilationAndEvaluation.h>
#include <js/SourceText.h>
#include <js/experimental/JSStencil.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>

#include "fixture.h"
#include "task_threads.h"

namespace {

// A run that waits at a gate, counting how many run at once.
std::mutex gate_mutex;
std::condition_variable gate_changed;
bool gate_open = false;
int running = 0, most_running = 0, runs_done = 0;

void gated_run() {
    std::unique_lock<std::mutex> lock(gate_mutex);
    most_running = std::max(most_running, ++running);
    gate_changed.notify_all();
    gate_changed.wait(lock, [] { return gate_open; });
    --running;
    ++runs_done;
    gate_changed.notify_all();
}

bool wait_until(const std::function<bool()> &done) {
    std::unique_lock<std::mutex> lock(gate_mutex);
    return gate_changed.wait_for(lock, std::chrono::seconds(20), done);
}

TEST(TaskThreadsTest, StartsThreadsAsTasksComeUpToItsLimit) {
    vembed::TaskThreads pool(gated_run, 3, 256 * 1024);
    EXPECT_EQ(pool.started(), 0u);

    pool.dispatch();
    ASSERT_TRUE(wait_until([] { return running == 1; }));
    EXPECT_EQ(pool.started(), 1u);

    // Four more while one runs: two more threads, the limit, and two runs
    // waiting for a thread that is done.
    for (int i = 0; i < 4; ++i) pool.dispatch();
    ASSERT_TRUE(wait_until([] { return running == 3; }));
    EXPECT_EQ(pool.started(), 3u);
    {
        std::lock_guard<std::mutex> lock(gate_mutex);
        gate_open = true;
    }
    gate_changed.notify_all();
    ASSERT_TRUE(wait_until([] { return runs_done == 5; }));
    EXPECT_EQ(most_running, 3);
    EXPECT_EQ(pool.started(), 3u);

    // A dispatch to an idle thread starts none; stop ends them all, and the
    // pool starts again on the next dispatch.
    pool.dispatch();
    ASSERT_TRUE(wait_until([] { return runs_done == 6; }));
    EXPECT_EQ(pool.started(), 3u);
    pool.stop();
    EXPECT_EQ(pool.started(), 0u);
    pool.dispatch();
    pool.stop();
    std::lock_guard<std::mutex> lock(gate_mutex);
    EXPECT_EQ(runs_done, 7);
}

// Whatever was dispatched has run when stop returns, though no thread had
// taken it yet.
std::atomic<int> quick_runs{0};
TEST(TaskThreadsTest, StopRunsWhatWasDispatched) {
    vembed::TaskThreads pool([] { ++quick_runs; }, 2, 256 * 1024);
    for (int i = 0; i < 50; ++i) pool.dispatch();
    pool.stop();
    EXPECT_EQ(quick_runs, 50);
    EXPECT_LE(pool.max_threads(), 2u);
}

// The engine hands its off-thread compilation to the pool: the script is
// compiled on another thread and runs as one compiled here would.
struct OffThread {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::thread::id compiled_on;
};

using EngineHelperThreadsTest = ScriptTest;

TEST_F(EngineHelperThreadsTest, CompileOffThreadRunsOnAHelperThread) {
    static const char code[] = "var made = []; for (let i = 0; i < 4; i++) made.push(i * i); made.join()";
    JS::CompileOptions options(cx);
    options.setFileAndLine("offthread.js", 1);
    JS::SourceText<mozilla::Utf8Unit> source;
    ASSERT_TRUE(source.init(cx, code, sizeof code - 1, JS::SourceOwnership::Borrowed));
    OffThread state;
    JS::OffThreadToken *token = JS::CompileToStencilOffThread(
        cx, options, source,
        [](JS::OffThreadToken *, void *data) {
            auto *s = static_cast<OffThread *>(data);
            std::lock_guard<std::mutex> lock(s->mutex);
            s->done = true;
            s->compiled_on = std::this_thread::get_id();
            s->done_changed.notify_all();
        },
        &state);
    ASSERT_TRUE(token);
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        ASSERT_TRUE(state.done_changed.wait_for(lock, std::chrono::seconds(20),
                                                [&] { return state.done; }));
        EXPECT_NE(state.compiled_on, std::this_thread::get_id());
    }
    RefPtr<JS::Stencil> stencil = JS::FinishCompileToStencilOffThread(cx, token);
    ASSERT_TRUE(stencil);
    JS::InstantiateOptions instantiate(options);
    JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, stencil));
    ASSERT_TRUE(script);
    JS::RootedValue value(cx);
    ASSERT_TRUE(JS_ExecuteScript(cx, script, &value));
    ASSERT_TRUE(value.isString());
    JS::RootedString str(cx, value.toString());
    JS::UniqueChars text = JS_EncodeStringToUTF8(cx, str);
    EXPECT_STREQ(text.get(), "0,1,4,9");
}

// Whether the engine compiles on the script's own thread follows the
// thread's affinity: one processor, or more (when the machine has them).
TEST(EngineHelperThreads, OneProcessorIsToldByTheThreadsAffinity) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    std::vector<int> usable;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mine)) usable.push_back(cpu);
    ASSERT_FALSE(usable.empty());
    auto told_on = [](std::vector<int> cpus) {
        bool one = false;
        std::thread t([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int cpu : cpus) CPU_SET(cpu, &set);
            if (sched_setaffinity(0, sizeof set, &set) == 0) one = vembed::runs_on_one_processor();
        });
        t.join();
        return one;
    };
    EXPECT_TRUE(told_on({usable.front()}));
    if (usable.size() > 1) {
        EXPECT_FALSE(told_on({usable[0], usable[1]}));
    }
    EXPECT_EQ(vembed::runs_on_one_processor(), usable.size() == 1);
}

}  // namespace
