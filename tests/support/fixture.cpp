// The test host of fixture.h.
#include "fixture.h"

#include "describe.h"

#include <cmath>

namespace testing_host {

// Null except while main runs the tests; engine() dereferences it without a check.
vembed::Engine *current_engine = nullptr;

vembed::Engine &engine() { return *current_engine; }

const vembed::Module &module() {
    // Loaded at the first call and deliberately never deleted, so no static destructor unloads it
    // after main's engine is gone.
    static auto *m = new vembed::Module(PLENWICK_MODULE_PATH);
    return *m;
}

}  // namespace testing_host

std::string kind_of(const vembed::Outcome &o) {
    switch (o.kind) {
        case vembed::Outcome::Completed: return "completed";
        case vembed::Outcome::Stopped: return "stopped";
        case vembed::Outcome::Threw: return "threw: " + o.message;
    }
    return "?";
}

void ScriptTest::SetUp() {
    ASSERT_TRUE(testing_host::engine().ok());
    ASSERT_TRUE(testing_host::module().ok()) << testing_host::module().error();
    cx = testing_host::engine().cx();
    global_ = std::make_unique<JS::PersistentRootedObject>(cx, vembed::new_global(cx));
    ASSERT_TRUE(*global_);
    // Scripts and values made through cx belong to this test's global for as long as the realm is
    // entered.
    realm_ = std::make_unique<JSAutoRealm>(cx, *global_);
    value_ = std::make_unique<JS::PersistentRootedValue>(cx);
    ASSERT_TRUE(testing_host::module().install(cx, *global_));
    vhost::console_clear();
    vhost::trace_enable(false);
}

void ScriptTest::TearDown() {
    vhost::trace_enable(false);
    // The reverse of the order in SetUp: the realm is left before its global loses its root. With
    // these roots gone, the collection below can reclaim the test's Buffers.
    value_.reset();
    realm_.reset();
    global_.reset();
    // Looked up by name because a test may have freed a buffer itself. A name made twice is listed
    // twice, and the second lookup then finds nothing to free.
    for (auto &name : buffers_)
        if (vel_buffer *b = vhost::buffer_find(name.c_str())) vhost::buffer_free(b);
    // Every Buffer of the test is garbage now: its companion and reference
    // must go back to the host when it is collected.
    vembed::collect(cx);
    EXPECT_EQ(vhost::live_objects("plenwick"), 0);
    EXPECT_EQ(vhost::live_buffer_refs(), 0);
}

// Each run uses the same rooted slot, so value() shows only the latest result.
vembed::Outcome ScriptTest::run(const std::string &code) {
    return testing_host::engine().run(code, "test.js", &*value_);
}

// The returned value is not rooted: root it before anything that may collect, as describe does. If
// the code did not complete, the test is marked failed but goes on with whatever the slot holds.
JS::Value ScriptTest::eval(const std::string &code) {
    vembed::Outcome o = run(code);
    EXPECT_EQ(kind_of(o), "completed") << code;
    return *value_;
}

std::string ScriptTest::describe(const std::string &code) {
    JS::RootedValue v(cx, eval(code));
    return describe_value(cx, v);
}

vel_buffer *ScriptTest::make_buffer(const char *name, int64_t channels, int64_t frames,
                                    double rate) {
    vel_buffer *b = vhost::buffer_new(name, channels, frames, rate);
    if (b) buffers_.push_back(name);
    return b;
}

std::vector<std::string> ScriptTest::trace_of(const std::string &code) {
    vhost::trace_enable(true);
    vembed::Outcome o = run(code);
    std::vector<std::string> t = vhost::trace_take();
    vhost::trace_enable(false);
    // Only a throw fails the test; a stopped script still yields its trace.
    EXPECT_NE(o.kind, vembed::Outcome::Threw) << o.message;
    return t;
}
