// A library preloaded into a JACK client (LD_PRELOAD) that watches the
// client's process callback from outside: it stands between the client and
// jack_set_process_callback, and while the callback runs it counts, on that
// thread, every call of the allocator, of the calls that wait or wake
// (locks, condition variables, semaphores, sleeps, joins) and of the C
// library's system-call wrappers and standard I/O; with
// PLENWICK_PROBE_TIMES=1 it also times each callback.  At exit it writes
// what it saw to the file PLENWICK_PROBE_OUT names:
//
//   callbacks N        process callbacks run
//   allocations N      malloc, calloc, realloc, free and the aligned kinds
//   waits N            mutexes, condition variables, semaphores, sleeps, joins
//   syscalls N         read, write, poll, futex (through syscall), stdio...
//   first NAME         the first call counted, or "-"
//   worst_ns N         with times: the longest callback
//   p999_ns N          with times: the 99.9th percentile
//
// Calls made inline (a system call instruction in the callback's own code)
// are out of its sight; the live host's callback has none to hide.
// Our own definitions of the C library's functions, not its fortified
// inline ones.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
void *__libc_memalign(size_t, size_t);
}

namespace {

enum Kind { kAllocation, kWait, kSyscall };

thread_local bool in_callback __attribute__((tls_model("initial-exec"))) = false;
std::atomic<int64_t> counts[3];
std::atomic<const char *> first_call{nullptr};
std::atomic<int64_t> callbacks{0};

// Callback times, kept in a block made before the client runs.
constexpr size_t kMaxTimes = size_t(1) << 23;
uint32_t *times = nullptr;
std::atomic<size_t> timed{0};

inline void seen(Kind kind, const char *name) {
    if (!in_callback) return;
    counts[kind].fetch_add(1, std::memory_order_relaxed);
    const char *none = nullptr;
    first_call.compare_exchange_strong(none, name);
}

template <typename Fn>
Fn real(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

JackProcessCallback client_callback = nullptr;
void *client_arg = nullptr;

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int watched_callback(jack_nframes_t frames, void *) {
    const bool timing = times != nullptr;
    const int64_t start = timing ? now_ns() : 0;
    in_callback = true;
    int result = client_callback(frames, client_arg);
    in_callback = false;
    if (timing) {
        size_t i = timed.fetch_add(1, std::memory_order_relaxed);
        if (i < kMaxTimes) times[i] = uint32_t(std::min<int64_t>(now_ns() - start, UINT32_MAX));
    }
    callbacks.fetch_add(1, std::memory_order_relaxed);
    return result;
}

struct Report {
    Report() {
        const char *t = getenv("PLENWICK_PROBE_TIMES");
        if (t && strcmp(t, "1") == 0)
            times = static_cast<uint32_t *>(__libc_calloc(kMaxTimes, sizeof(uint32_t)));
    }
    ~Report() {
        const char *path = getenv("PLENWICK_PROBE_OUT");
        if (!path) return;
        FILE *f = fopen(path, "w");
        if (!f) return;
        const char *first = first_call.load();
        fprintf(f, "callbacks %lld\nallocations %lld\nwaits %lld\nsyscalls %lld\nfirst %s\n",
                (long long)callbacks.load(), (long long)counts[kAllocation].load(),
                (long long)counts[kWait].load(), (long long)counts[kSyscall].load(),
                first ? first : "-");
        size_t n = std::min(timed.load(), kMaxTimes);
        if (times && n) {
            std::vector<uint32_t> sorted(times, times + n);
            std::sort(sorted.begin(), sorted.end());
            fprintf(f, "worst_ns %u\np999_ns %u\n", sorted.back(),
                    sorted[std::min(n - 1, size_t(double(n) * 0.999))]);
        }
        fclose(f);
    }
} report;

}  // namespace

extern "C" {

int jack_set_process_callback(jack_client_t *client, JackProcessCallback callback, void *arg) {
    auto next = real<int (*)(jack_client_t *, JackProcessCallback, void *)>(
        "jack_set_process_callback");
    client_callback = callback;
    client_arg = arg;
    return next(client, watched_callback, nullptr);
}

// The allocator.
void *malloc(size_t n) {
    seen(kAllocation, "malloc");
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size) {
    seen(kAllocation, "calloc");
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n) {
    seen(kAllocation, "realloc");
    return __libc_realloc(p, n);
}
void free(void *p) {
    seen(kAllocation, "free");
    __libc_free(p);
}
void *memalign(size_t align, size_t n) {
    seen(kAllocation, "memalign");
    return __libc_memalign(align, n);
}
void *aligned_alloc(size_t align, size_t n) {
    seen(kAllocation, "aligned_alloc");
    return __libc_memalign(align, n);
}
int posix_memalign(void **out, size_t align, size_t n) {
    seen(kAllocation, "posix_memalign");
    void *p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

// Calls that wait, or wake a waiter.
// Each call found once, as the library loads (so that no look-up happens
// in a callback, where it would count), or at its first use when that comes
// earlier, from another library's start-up.
#define PROBE_FORWARD(kind, ret, name, params, args)                      \
    using name##_fn = ret(*) params;                                      \
    name##_fn next_##name = nullptr;                                      \
    ret name params {                                                     \
        if (!next_##name) next_##name = real<name##_fn>(#name);           \
        seen(kind, #name);                                                \
        return next_##name args;                                          \
    }                                                                     \
    const bool found_##name = (next_##name = real<name##_fn>(#name)) != nullptr;

PROBE_FORWARD(kWait, int, pthread_mutex_lock, (pthread_mutex_t * m), (m))
PROBE_FORWARD(kWait, int, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec *t), (m, t))
PROBE_FORWARD(kWait, int, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t *m), (c, m))
PROBE_FORWARD(kWait, int, pthread_cond_timedwait,
              (pthread_cond_t * c, pthread_mutex_t *m, const timespec *t), (c, m, t))
PROBE_FORWARD(kWait, int, pthread_cond_clockwait,
              (pthread_cond_t * c, pthread_mutex_t *m, clockid_t k, const timespec *t),
              (c, m, k, t))
PROBE_FORWARD(kWait, int, pthread_cond_signal, (pthread_cond_t * c), (c))
PROBE_FORWARD(kWait, int, pthread_cond_broadcast, (pthread_cond_t * c), (c))
PROBE_FORWARD(kWait, int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))
PROBE_FORWARD(kWait, int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))
PROBE_FORWARD(kWait, int, pthread_join, (pthread_t t, void **r), (t, r))
PROBE_FORWARD(kWait, int, sem_wait, (sem_t * s), (s))
PROBE_FORWARD(kWait, int, sem_timedwait, (sem_t * s, const timespec *t), (s, t))
PROBE_FORWARD(kWait, int, sem_post, (sem_t * s), (s))
PROBE_FORWARD(kWait, int, nanosleep, (const timespec *t, timespec *r), (t, r))
PROBE_FORWARD(kWait, int, clock_nanosleep,
              (clockid_t k, int flags, const timespec *t, timespec *r), (k, flags, t, r))
PROBE_FORWARD(kWait, int, usleep, (useconds_t us), (us))
PROBE_FORWARD(kWait, unsigned, sleep, (unsigned s), (s))
PROBE_FORWARD(kWait, int, sched_yield, (void), ())

// System calls through the C library, and standard I/O.
PROBE_FORWARD(kSyscall, ssize_t, read, (int fd, void *b, size_t n), (fd, b, n))
PROBE_FORWARD(kSyscall, ssize_t, write, (int fd, const void *b, size_t n), (fd, b, n))
PROBE_FORWARD(kSyscall, int, close, (int fd), (fd))
PROBE_FORWARD(kSyscall, int, poll, (pollfd * p, nfds_t n, int t), (p, n, t))
PROBE_FORWARD(kSyscall, int, select, (int n, fd_set *r, fd_set *w, fd_set *e, timeval *t),
              (n, r, w, e, t))
PROBE_FORWARD(kSyscall, size_t, fwrite, (const void *b, size_t s, size_t n, FILE *f),
              (b, s, n, f))
PROBE_FORWARD(kSyscall, int, fputs, (const char *s, FILE *f), (s, f))
PROBE_FORWARD(kSyscall, int, puts, (const char *s), (s))
PROBE_FORWARD(kSyscall, int, fflush, (FILE * f), (f))
PROBE_FORWARD(kSyscall, int, vfprintf, (FILE * f, const char *format, va_list a), (f, format, a))
PROBE_FORWARD(kSyscall, int, __vfprintf_chk, (FILE * f, int flag, const char *format, va_list a),
              (f, flag, format, a))

auto next_open = real<int (*)(const char *, int, ...)>("open");
auto next_syscall = real<long (*)(long, ...)>("syscall");

int open(const char *path, int flags, ...) {
    auto next = next_open ? next_open : real<int (*)(const char *, int, ...)>("open");
    seen(kSyscall, "open");
    va_list a;
    va_start(a, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(a, int)) : 0;
    va_end(a);
    return next(path, flags, mode);
}

long syscall(long number, ...) {
    auto next = next_syscall ? next_syscall : real<long (*)(long, ...)>("syscall");
    seen(kSyscall, "syscall");
    va_list a;
    va_start(a, number);
    long args[6];
    for (long &arg : args) arg = va_arg(a, long);
    va_end(a);
    return next(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

int fprintf(FILE *f, const char *format, ...) {
    seen(kSyscall, "fprintf");
    va_list a;
    va_start(a, format);
    bool was = in_callback;
    in_callback = false;  // counted once, not again through vfprintf
    int n = vfprintf(f, format, a);
    in_callback = was;
    va_end(a);
    return n;
}

int __fprintf_chk(FILE *f, int, const char *format, ...) {
    seen(kSyscall, "__fprintf_chk");
    va_list a;
    va_start(a, format);
    bool was = in_callback;
    in_callback = false;
    int n = vfprintf(f, format, a);
    in_callback = was;
    va_end(a);
    return n;
}

}  // extern "C"
