// Test entry point: the engine and the module come up once, before any test.
#include "fixture.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vembed::Engine engine;
    testing_host::current_engine = &engine;
    int status = RUN_ALL_TESTS();
    testing_host::current_engine = nullptr;
    return status;
}
