// The class table across threads: a thread that looks classes up while
// another registers them finds each one whole, once it is there.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "velmor_host_testing.h"

namespace {

TEST(ClassTable, LookupsWhileClassesAreRegisteredFindEachRegisteredClass) {
    constexpr int kClasses = 200;
    std::vector<std::string> names;
    for (int i = 0; i < kClasses; ++i) names.push_back("threaded" + std::to_string(i));
    std::vector<vel_class *> made(kClasses, nullptr), found(kClasses, nullptr);
    std::thread registering([&] {
        for (int i = 0; i < kClasses; ++i) {
            made[i] = class_new(names[i].c_str(), nullptr, nullptr, sizeof(vel_object),
                                nullptr, VEL_ARG_END);
            EXPECT_EQ(class_register(gensym("threads"), made[i]), VEL_ERR_NONE);
        }
    });
    for (int i = 0; i < kClasses; ++i)
        while (!found[i]) found[i] = vhost::find_class("threads", names[i].c_str());
    registering.join();
    EXPECT_EQ(found, made);
}

}  // namespace
