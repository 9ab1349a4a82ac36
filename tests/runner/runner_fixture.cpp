// The fixture of the end-to-end tests of velmor-run.
#include "runner_fixture.h"

#include <algorithm>
#include <cstdlib>

namespace runner_test {

// The environment is read once, at the first call, and the choice is kept for the life of the
// process.
const char *velmor_run() {
    static const char *const runner = [] {
        const char *named = std::getenv("PLENWICK_TEST_RUNNER");
        // An empty PLENWICK_TEST_RUNNER counts as unset, and the built runner is used.
        return named && *named ? named : VELMOR_RUN_BUILT;
    }();
    return runner;
}

Result Runner::run_with_input(const std::vector<std::string> &args,
                              const std::string &input) const {
    return finished(test_support::run_process(
        velmor_run(), args, {dir_.dir().string(), input.empty() ? "" : path(input).string()}));
}

Result Runner::run_with_file_limit(const std::vector<std::string> &args, long long bytes) const {
    test_support::ProcessOptions options{dir_.dir().string(), ""};
    options.file_size_limit = bytes;
    return finished(test_support::run_process(velmor_run(), args, options));
}

Result Runner::finished(Result r) {
    // Under a sanitizer an allocation too large to make returns null after a
    // warning of the sanitizer's own, which is not the runner's output.
    const char *warning = "Sanitizer failed to allocate";
    // Each pass erases one whole line that holds the warning and searches again from the top, so
    // repeated warnings go too.
    for (size_t at = r.err.find(warning); at != std::string::npos; at = r.err.find(warning)) {
        size_t start = r.err.rfind('\n', at), end = r.err.find('\n', at);
        // With "x", the warning and "y" on three lines, at is 2, start 2 and end 30: 29 characters
        // go, the line's own newline among them, and "x\ny" is left.
        start = start == std::string::npos ? 0 : start + 1;
        r.err.erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
    }
    return r;
}

void expect_case(const Result &r, const Case &c) {
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty() && c.err.back() == '*') {
        // Both lengths leave out the star; a shorter r.err compares unequal.
        EXPECT_EQ(r.err.compare(0, c.err.size() - 1, c.err, 0, c.err.size() - 1), 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(!r.err.empty() && r.err.back() == '\n') << r.err;
    } else {
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace runner_test
