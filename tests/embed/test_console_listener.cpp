// The engine's console listener: every line posted while code runs, from
// the code and from the promise jobs it queued, in order; none once the
// listener is taken away.
#include "fixture.h"

namespace {

using ConsoleListenerTest = ScriptTest;

TEST_F(ConsoleListenerTest, HearsTheLinesPostedWhileCodeRunsInOrder) {
    make_buffer("heard", 1, 4);
    std::vector<std::string> heard;
    vembed::Engine &engine = testing_host::engine();
    engine.listen_to_console([&](const std::string &line) { heard.push_back(line); });
    vembed::Outcome out = run(
        "var b = new Buffer('heard');"
        "Promise.resolve().then(() => b.send('late'));"
        "b.send('early'); b.poke(1, 0, 'x')");
    engine.listen_to_console(nullptr);
    EXPECT_EQ(kind_of(out), "completed");
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "buffer~ heard: doesn't understand \"early\"",
                         "js: Buffer poke method received invalid sample value",
                         "buffer~ heard: doesn't understand \"late\"",
                     }));

    heard.clear();
    EXPECT_EQ(kind_of(run("b.send('unheard')")), "completed");
    EXPECT_TRUE(heard.empty());
}

}  // namespace
