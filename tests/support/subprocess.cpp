// Starting a program under test and collecting what it leaves.
#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace test_support {

// pid_ is set last, so after any earlier failure finish() returns an empty result.
Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const ProcessOptions &options) {
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Opened before the fork, so a relative input path is resolved in the caller's directory,
    // while a relative program path is resolved after the child's chdir to options.dir.
    int in = open(options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY);
    if (in < 0) return;
    int out[2], err[2];
    if (pipe(out) != 0) {
        close(in);
        return;
    }
    if (pipe(err) != 0) {
        close(in), close(out[0]), close(out[1]);
        return;
    }
    // Set before the fork, so that the program meets this capacity from its first write; once the
    // pipe is full, its writes to stderr block until someone reads.
    if (options.err_pipe_size) fcntl(err[0], F_SETPIPE_SZ, options.err_pipe_size);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Only descriptors 0 to 2 go on to the program; a spare write end left open would hold
        // back end of file after it closes its output.
        close(in), close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(127);
        if (!options.keep_library_path) unsetenv("LD_LIBRARY_PATH");
        for (const std::string &setting : options.env) putenv(const_cast<char *>(setting.c_str()));
        // Negative means no limit, and 0 is a real one. With SIGXFSZ ignored, a write past the
        // limit fails with EFBIG instead of killing the program.
        if (options.file_size_limit >= 0) {
            ::signal(SIGXFSZ, SIG_IGN);  // stays ignored across exec
            const rlim_t limit = static_cast<rlim_t>(options.file_size_limit);
            struct rlimit r = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(127);
        }
        execv(program.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // process.
        _exit(127);
    }
    // While the parent held a write end, its reads would never reach end of file and finish()
    // would not return.
    close(in), close(out[1]), close(err[1]);
    out_ = out[0];
    err_ = err[0];
    if (pid < 0) {
        close_pipes();
        return;
    }
    pid_ = pid;
}

Process::~Process() {
    if (pid_ > 0) kill();
    close_pipes();
}

// The timeout covers each wait for data, not the whole call. The text returned may lack the
// character or run past it, and is kept for finish().
std::string Process::read_out_until(char until, std::chrono::milliseconds timeout) {
    pollfd fd = {out_, POLLIN, 0};
    while (out_ >= 0 && read_out_.find(until) == std::string::npos &&
           poll(&fd, 1, static_cast<int>(timeout.count())) > 0) {
        char chunk[256];
        ssize_t n = read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        read_out_.append(chunk, static_cast<size_t>(n));
    }
    return read_out_;
}

ProcessResult Process::finish() {
    ProcessResult r;
    if (pid_ <= 0) return r;
    // Output already taken by read_out_until comes first, so the result holds all of it.
    r.out = std::move(read_out_);
    read_out_.clear();
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    for (int open_pipes = 2; open_pipes > 0;) {
        // Both pipes are watched together: draining one first could deadlock with a program
        // blocked on the other.
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<size_t>(n));
                continue;
            }
            // poll skips negative descriptors, so a pipe that ended is not reported again.
            fds[i].fd = -1;
            --open_pipes;
        }
    }
    close_pipes();
    r.status = wait();
    return r;
}

void Process::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    wait();
}

// Does not reap the child; finish() still collects its output and status.
void Process::signal(int signal_number) {
    if (pid_ > 0) ::kill(pid_, signal_number);
}

// Exit code 3 gives 3, and death by SIGKILL gives 128 + 9 = 137. Clearing pid_ keeps later signals
// from reaching a process that has reused the id.
int Process::wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Process::close_pipes() {
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
    out_ = err_ = -1;
}

ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const ProcessOptions &options) {
    return Process(program, args, options).finish();
}

}  // namespace test_support
