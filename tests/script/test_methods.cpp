// What Buffer's constructor and methods share: wrong arguments that stop the
// script with their line, and the results on a Buffer whose name gives no
// existing buffer.
#include "fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Trace = std::vector<std::string>;

TEST_F(ScriptTest, WrongArgumentsStopTheScriptWithTheirLine) {
    const std::string count_line =
        "js: buffer requires one argument -- the name of the buffer~ to reference";
    const std::string string_line = "js: buffer requires one argument which should be a string";
    // The host's symbol of a name ends at its first NUL, so 's\0junk' would
    // name the buffer s.
    const std::string nul_line = "js: buffer name cannot hold a NUL character";
    const std::string peek_line = "js: buffer peek() requires at least 2 arguments (channel, index)";
    const std::string poke_line = "js: buffer poke() requires 3 arguments (channel, index, value)";
    struct Case {
        const char *call;
        const std::string &line;
    } cases[] = {
        {"new Buffer()", count_line},      {"new Buffer('a', 'b')", count_line},
        {"Buffer()", count_line},          {"new Buffer(0)", string_line},
        {"new Buffer(2.5)", string_line},  {"new Buffer(true)", string_line},
        {"new Buffer(null)", string_line}, {"new Buffer(undefined)", string_line},
        {"new Buffer({})", string_line},   {"new Buffer(['a'])", string_line},
        {"new Buffer(new String('a'))", string_line},
        {"new Buffer('stop\\0junk')", nul_line}, {"new Buffer('\\0')", nul_line},
        {"new Buffer('\\u266b\\0')", nul_line},  // two-byte characters
        {"new Buffer('stop'.repeat(40) + '\\0' + 'x'.repeat(40))", nul_line},  // a rope
        {"b.peek(1)", peek_line},          {"b.peek()", peek_line},
        {"absent.peek(1)", peek_line},     {"b.poke(1, 0)", poke_line},
        {"b.poke(1, 0, 1, 2)", poke_line}, {"b.poke()", poke_line},
    };
    vel_buffer *buf = make_buffer("stop", 2, 10);
    run("var b = new Buffer('stop'), absent = new Buffer('absent');");
    for (const Case &c : cases) {
        vhost::console_clear();
        vhost::trace_enable(true);
        vembed::Outcome o =
            run(std::string("var caught = false; try { ") + c.call + "; } catch (e) { caught = true; }");
        Trace t = vhost::trace_take();
        vhost::trace_enable(false);
        EXPECT_EQ(kind_of(o), "stopped") << c.call;
        EXPECT_EQ(vhost::console_lines(), Lines{c.line}) << c.call;
        // No symbol, companion, reference, block or buffer call: the line alone.
        EXPECT_EQ(t, Trace{"object_error"}) << c.call;
        EXPECT_EQ(describe("caught"), "false") << c.call;
    }
    EXPECT_EQ(vhost::buffer_change_count(buf), 0);
}

TEST_F(ScriptTest, AbsentBufferResultsOfEveryMethod) {
    const Trace asked{"buffer_ref_exists"};
    const Trace one_value{"sysmem_newptrclear 8", "buffer_ref_exists", "sysmem_freeptr"};
    struct Case {
        const char *call, *result;
        const Trace &trace;
    } cases[] = {
        {"peek(1, 0)", "int:0", asked},
        {"peek(1, 0, 4)", "int:0", asked},
        {"poke(1, 0, 0.5)", "int:0", one_value},
        {"channelcount()", "int:-1", asked},
        {"framecount()", "int:-1", asked},
        {"length()", "int:-1", asked},
        {"send('clear')", "int:-1", asked},
    };
    // A name no buffer has, and the empty name, which gives no reference.
    run("var gone = new Buffer('gone'), none = new Buffer('');");
    int64_t blocks = vhost::live_blocks();
    for (const char *object : {"gone.", "none."}) {
        for (const Case &c : cases) {
            std::string call = object + std::string(c.call);
            EXPECT_EQ(trace_of(call), c.trace) << call;
            EXPECT_EQ(describe(call), c.result) << call;
        }
    }
    EXPECT_TRUE(vhost::console_lines().empty());
    EXPECT_EQ(vhost::live_blocks(), blocks);
}

}  // namespace
