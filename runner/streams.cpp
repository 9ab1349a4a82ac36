// velmor-run's standard streams and the signals that end it (streams.h).
#include "streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "report.h"
#include "velmor_safe_write.h"

namespace vrun {

namespace {

bool closed_at_start[3] = {false, false, false};

extern "C" void remove_temporaries_and_end(int signal_number) {
    vhost::SafeWrite::remove_pending();
    // The handler was reset to the default on entry (SA_RESETHAND); the
    // signal raised again is held until it is unblocked, then ends the
    // process as it would have without a handler.
    raise(signal_number);
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &raised, nullptr);
}

}  // namespace

void open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
        closed_at_start[fd] = true;
    }
}

void remove_temporary_files_on_signals() {
    struct sigaction action = {};
    action.sa_handler = remove_temporaries_and_end;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    for (int signal_number : ending_signals()) {
        struct sigaction before;
        if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(signal_number, &action, nullptr);
    }
}

std::vector<int> ending_signals() {
    // Those a program can be sent, not those of its own faults (SIGSEGV,
    // SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS), which the engine
    // and the sanitizers handle themselves.
    std::vector<int> list = {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT, SIGALRM,
                             SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
#ifdef SIGIO
                             SIGIO,
#endif
#ifdef SIGPWR
                             SIGPWR,
#endif
#ifdef SIGSTKFLT
                             SIGSTKFLT,
#endif
    };
    for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) list.push_back(rt);
    return list;
}

bool check_standard_input_for_audio(std::string *error) {
    if (!closed_at_start[0]) return true;
    *error = "cannot read -: standard input is closed";
    return false;
}

bool check_standard_output_for_audio(std::string *error) {
    int flags = fcntl(1, F_GETFL);
    if (closed_at_start[1] || flags == -1) {
        *error = "cannot write -: standard output is closed";
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        *error = "cannot write -: standard output is not open for writing";
        return false;
    }
    std::string why;
    if (vhost::SafeWrite::check_scratch(&why)) return true;
    *error = "cannot write -: " + why;
    return false;
}

int close_standard_output(int status) {
    bool failed = std::ferror(stdout) != 0;
    int reason = 0;
    if (std::fflush(stdout) != 0) failed = true, reason = errno;
    if (std::fclose(stdout) != 0 && !reason) failed = true, reason = errno;
    if (!failed || status != 0) return status;
    // stdout is gone: error_line's flush of it must not run.
    std::string line = "velmor-run: cannot write standard output";
    if (reason) line += std::string(": ") + std::strerror(reason);
    std::fprintf(stderr, "%s\n", line.c_str());
    return 1;
}

bool read_whole(const std::string &path, std::string *text, std::string *why) {
    // Not blocking on open, so that a named pipe with no writer is refused
    // rather than waited on.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string &reason) {
        close(fd);
        *why = reason;
        return false;
    };
    struct stat st, in;
    if (fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(std::strerror(EISDIR));
    // A device or a pipe may never end: only a regular file is read, or
    // standard input by a name of its own (/dev/stdin), whatever it is.
    const bool standard_input =
        fstat(0, &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino;
    if (!S_ISREG(st.st_mode) && !standard_input)
        return fail("it is not a regular file (nor standard input)");
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return fail(std::strerror(errno));
    // Standard input from a device reads on without end.
    const std::string too_long = "it is longer than " + std::to_string(kMaxScriptBytes >> 20) +
                                 " MiB, the most a script file may hold";
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxScriptBytes)
        return fail(too_long);
    char chunk[65536];
    try {
        for (;;) {
            ssize_t n = read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(std::strerror(errno));
            if (n == 0) break;
            if (text->size() + static_cast<size_t>(n) > kMaxScriptBytes) return fail(too_long);
            text->append(chunk, static_cast<size_t>(n));
        }
    } catch (const std::bad_alloc &) {
        std::string().swap(*text);
        return fail("it does not fit in memory");
    }
    close(fd);
    return true;
}

}  // namespace vrun
