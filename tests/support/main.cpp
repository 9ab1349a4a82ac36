// Test entry point: the engine and the module come up once, before any test;
// the engine from the build's self-hosted code cache, as the runner's.
#include "fixture.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vembed::EngineOptions options;
    options.self_hosted_cache = PLENWICK_SELF_HOSTED_CACHE;
    vembed::Engine engine(options);
    testing_host::current_engine = &engine;
    int status = RUN_ALL_TESTS();
    testing_host::current_engine = nullptr;
    return status;
}
