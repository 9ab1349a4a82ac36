// The test host: one engine context and the module loaded once per process,
// as the host does it; for each test a fresh global object with Buffer
// installed, buffers the test makes and frees again, and script evaluation.
#pragma once

#include <gtest/gtest.h>
#include <jsapi.h>

#include <memory>
#include <string>
#include <vector>

#include "embed.h"
#include "numbers.h"
#include "velmor_host_testing.h"

namespace testing_host {

extern vembed::Engine *current_engine;  // made by main
vembed::Engine &engine();
const vembed::Module &module();

}  // namespace testing_host

class ScriptTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs script text; its completion value is kept in value().
    vembed::Outcome run(const std::string &code);
    // Runs code that must complete, and gives its value.
    JS::Value eval(const std::string &code);
    JS::HandleValue value() const { return *value_; }
    // Serialises the value of an expression with JSON.stringify-like rules
    // that keep -0, NaN and the integer/double distinction: "int:3",
    // "double:-0", "double:NaN", "null", "array[int:1,double:0.5]".
    std::string describe(const std::string &code);

    // A buffer that the test owns; freed after the test unless already freed.
    vel_buffer *make_buffer(const char *name, int64_t channels, int64_t frames,
                            double rate = 48000);
    // Host trace of what code calls, from a clean start.
    std::vector<std::string> trace_of(const std::string &code);

    JSContext *cx = nullptr;

  private:
    std::unique_ptr<JS::PersistentRootedObject> global_;
    std::unique_ptr<JSAutoRealm> realm_;
    std::unique_ptr<JS::PersistentRootedValue> value_;
    std::vector<std::string> buffers_;
};

// The outcome kind as text, for readable assertions.
std::string kind_of(const vembed::Outcome &o);

