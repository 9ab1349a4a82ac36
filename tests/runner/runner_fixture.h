// The fixture of the end-to-end tests of velmor-run: each test runs the
// runner as a user starts it, in a fresh directory of its own and with no
// library path from the environment, and judges it by its standard output,
// standard error, exit status and the files it leaves there.  Tables of runs
// are Cases, checked by expect_case.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_files.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace runner_test {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test_support::Audio;
using test_support::channel_map_of;
using test_support::read_audio;
using test_support::write_audio;
using test_support::write_flac_claiming;
using test_support::write_wav;
using Result = test_support::ProcessResult;

// The velmor-run that the tests start: the one built beside them, or the
// program that PLENWICK_TEST_RUNNER names (the memcheck tests name a script
// that starts it under valgrind).
const char *velmor_run();

class Runner : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }

    // A file in the runner's directory.
    fs::path path(const std::string &name) const { return dir_.path(name); }
    void write_text(const std::string &name, const std::string &text) const {
        dir_.write_text(name, text);
    }
    std::string read_text(const std::string &name) const { return dir_.read_text(name); }
    // The names in the runner's directory, sorted.
    std::vector<std::string> names() const { return dir_.names(); }

    // Runs velmor-run to its end, standard input from /dev/null.
    Result run(const std::vector<std::string> &args) const { return run_with_input(args, ""); }
    // With standard input read from the file input in the runner's directory
    // ("" for none).
    Result run_with_input(const std::vector<std::string> &args, const std::string &input) const;
    // With the files it writes limited to `bytes` (writes past it fail with
    // EFBIG, as on a full disk; SIGXFSZ ignored).
    Result run_with_file_limit(const std::vector<std::string> &args, long long bytes) const;
    // Starts velmor-run, for a test that reads what it gives while it runs.
    test_support::Process start(const std::vector<std::string> &args) const {
        return test_support::Process(velmor_run(), args, {dir_.dir().string(), ""});
    }

  private:
    // What the runner left, less what a sanitizer says of its own.
    static Result finished(Result r);

    test_support::TempDir dir_{"velmor-run-test-"};
};

// A run and what it must give.  An expected standard error ending in "*" is
// a prefix of its one line: the rest is libsndfile's or the loader's wording.
struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string script;  // written to script.js by the tables that use one
    int status;
    std::string out, err;
};

void expect_case(const Result &r, const Case &c);

}  // namespace runner_test
