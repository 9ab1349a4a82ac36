// Programs the tests start as a user would: with arguments, a working
// directory and standard input of the test's choosing, and what they leave on
// standard output, standard error and in their exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

struct ProcessResult {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

struct ProcessOptions {
    std::string dir;    // the working directory; "" keeps the test's own
    std::string input;  // the file standard input reads; "" for /dev/null
    bool keep_library_path = false;  // false: LD_LIBRARY_PATH is unset
    std::vector<std::string> env = {};  // NAME=VALUE, set in the program's environment
    // The capacity of the standard error pipe in bytes (at least a page), so
    // that a program writing much to it blocks early; 0 for the system's.
    int err_pipe_size = 0;
    // The largest file the program may write, in bytes (RLIMIT_FSIZE), with
    // SIGXFSZ ignored, so that a write past it fails with EFBIG as a write
    // to a full disk fails; -1: the test's own limit.
    long long file_size_limit = -1;
};

// A started program whose standard output and standard error are pipes to
// the test.  The destructor kills and reaps it if nobody waited for it.
class Process {
  public:
    Process(const std::string &program, const std::vector<std::string> &args,
            const ProcessOptions &options = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool started() const { return pid_ > 0; }
    // Reads standard output until it holds `until` or ends, or until the
    // timeout passes with nothing read; gives all read so far.
    std::string read_out_until(char until, std::chrono::milliseconds timeout);
    // Reads both pipes to their end, so that neither fills up and blocks the
    // program, then waits for it.
    ProcessResult finish();
    // Ends the program with SIGKILL and waits for it.
    void kill();
    // Sends the program a signal, leaving it to end (or not) by itself.
    void signal(int signal_number);

  private:
    int wait();
    void close_pipes();

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string read_out_;  // read by read_out_until, not yet given by finish
};

// Runs a program to its end.
ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const ProcessOptions &options = {});

}  // namespace test_support
