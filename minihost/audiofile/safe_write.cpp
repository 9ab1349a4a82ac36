// The one way the minimal host and its runner write a file: a temporary file
// beside the target, renamed over it once complete (velmor_safe_write.h).
// The temporary file lies in the directory of the file it replaces because a
// rename is atomic only within one file system.
#include "velmor_safe_write.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <type_traits>

namespace fs = std::filesystem;

namespace vhost {

namespace {

fs::path directory_of(const fs::path &target) {
    fs::path dir = target.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

fs::path scratch_directory() {
    const char *tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The mode a new file gets: 0666 less the umask, which can only be read by
// setting it.
mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file that target names: target itself, or where its chain of symbolic
// links ends (a file that need not exist).  Each link is first followed by
// the system (stat), so that a link it would not follow for open, such as
// another user's link in a shared directory, or a loop, is refused with its
// reason.
bool named_file(const fs::path &target, fs::path *file, std::string *why) {
    fs::path at = target;
    for (int links = 0;; ++links) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if ((stat(at.c_str(), &st) != 0 && errno != ENOENT) || links == 40) {
            *why = std::strerror(links == 40 ? ELOOP : errno);
            return false;
        }
        char text[PATH_MAX];
        ssize_t n = readlink(at.c_str(), text, sizeof text);
        if (n < 0 || static_cast<size_t>(n) == sizeof text) {
            *why = std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        fs::path next(std::string(text, static_cast<size_t>(n)));
        at = next.is_absolute() ? next : directory_of(at) / next;
    }
    *file = at;
    return true;
}

// What a file of this kind is refused for, or null for a regular file.
const char *refused_kind(const struct stat &st) {
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    return nullptr;
}

bool checked_file(const fs::path &target, fs::path *file, std::string *why) {
    // Followed by the system first: a device or pipe behind a link (such as
    // /dev/stdout) is known for what it is before the links are walked.
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && refused_kind(st)) {
        *why = refused_kind(st);
        return false;
    }
    if (!named_file(target, file, why)) return false;
    if (stat(file->c_str(), &st) == 0) {
        if (refused_kind(st)) {
            *why = refused_kind(st);
            return false;
        }
        if (access(file->c_str(), W_OK) != 0) {
            *why = std::strerror(errno);
            return false;
        }
    }
    const fs::path dir = directory_of(*file);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *why = "no directory " + dir.string();
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        *why = "directory " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The table of temporary files that exist now, for remove_pending.  An
// entry is claimed (Making), filled by mkstemp, and only then Held, so that
// a handler never reads a name that is being written.
enum : int { Free, Making, Held };
// Each state starts Free (zero) by the zero-initialization of static
// storage: with no initializer of its own the table needs no code at load
// time, which would touch all of its 64 pages in every run.
struct Pending {
    std::atomic<int> state;
    char path[PATH_MAX];
};
static_assert(Free == 0 && std::is_trivially_default_constructible_v<Pending>,
              "the table is all Free before any code runs");
static_assert(std::atomic<int>::is_always_lock_free, "the table is read in signal handlers");
Pending pending[SafeWrite::kMaxPending];

// Signals that could end the process are held back on this thread while an
// entry is being made, so that its handler cannot wait for this thread.
class HoldSignals {
public:
    HoldSignals() {
        sigset_t all;
        sigfillset(&all);
        for (int sync : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS})
            sigdelset(&all, sync);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    HoldSignals(const HoldSignals &) = delete;
    HoldSignals &operator=(const HoldSignals &) = delete;

private:
    sigset_t before_;
};

}  // namespace

bool SafeWrite::check(const fs::path &target, std::string *why) {
    fs::path file;
    return checked_file(target, &file, why);
}

bool SafeWrite::check_scratch(std::string *why) {
    const fs::path dir = scratch_directory();
    struct stat st;
    int error = stat(dir.c_str(), &st) != 0                ? errno
                : !S_ISDIR(st.st_mode)                     ? ENOTDIR
                : access(dir.c_str(), W_OK | X_OK) != 0    ? errno
                                                           : 0;
    if (!error) return true;
    *why = "temporary directory " + dir.string() + ": " + std::strerror(error);
    return false;
}

void SafeWrite::remove_pending() noexcept {
    for (Pending &p : pending) {
        int state = p.state.load();
        // Another thread is between mkstemp and Held: microseconds.
        for (int waits = 0; state == Making && waits < 100; ++waits) {
            struct timespec ms = {0, 1000000};
            nanosleep(&ms, nullptr);
            state = p.state.load();
        }
        if (state == Held) unlink(p.path);
    }
}

SafeWrite::~SafeWrite() { discard(); }

bool SafeWrite::make(const fs::path &pattern, std::string *why) {
    discard();
    std::error_code ec;
    const std::string name = fs::absolute(pattern, ec).string();
    const int too_long = ec ? ec.value() : name.size() >= sizeof pending[0].path ? ENAMETOOLONG : 0;
    if (too_long) {
        *why = std::string("cannot make a temporary file: ") + std::strerror(too_long);
        return false;
    }
    HoldSignals hold;
    int slot = 0;
    for (int expected = Free; slot < kMaxPending; ++slot, expected = Free)
        if (pending[slot].state.compare_exchange_strong(expected, Making)) break;
    if (slot == kMaxPending) {
        *why = "cannot make a temporary file: " + std::to_string(kMaxPending) +
               " are open already";
        return false;
    }
    Pending &entry = pending[slot];
    std::memcpy(entry.path, name.c_str(), name.size() + 1);
    int fd = mkstemp(entry.path);
    if (fd < 0) {
        *why = std::string("cannot make a temporary file: ") + std::strerror(errno);
        entry.state.store(Free);
        return false;
    }
    entry.state.store(Held);
    fd_ = fd;
    slot_ = slot;
    temporary_ = entry.path;
    return true;
}

bool SafeWrite::open(const fs::path &target, std::string *why) {
    fs::path file;
    if (!checked_file(target, &file, why)) return false;
    if (!make(directory_of(file) / ("." + file.filename().string() + ".XXXXXX"), why))
        return false;
    target_ = file;
    struct stat st;
    const bool exists = stat(file.c_str(), &st) == 0;
    // The file that is replaced keeps its owner and group as far as the
    // system lets this process give them (root any, others a group of
    // their own), then its mode: a change of owner clears the set-user and
    // set-group bits, which the mode puts back.  What cannot be given stays
    // this process's own.
    const bool others = exists && (st.st_uid != geteuid() || st.st_gid != getegid());
    if (others && fchown(fd_, st.st_uid, st.st_gid) != 0 &&
        fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
        // Neither: the file stays this process's own.
    }
    mode_t mode = exists ? st.st_mode & 07777 : new_file_mode();
    // The file is ours and open: this cannot fail short of a broken file
    // system, and if it did the file would only stay private (mkstemp's 0600).
    (void)fchmod(fd_, mode);
    return true;
}

bool SafeWrite::open_scratch(std::string *why) {
    target_.clear();
    return make(scratch_directory() / ".velmor.XXXXXX", why);
}

bool SafeWrite::commit(std::string *why) {
    auto fail = [&](const char *reason) {
        *why = reason;
        discard();
        return false;
    };
    if (fd_ < 0 || target_.empty()) return fail("no temporary file to put in place");
    if (fsync(fd_) != 0) return fail(std::strerror(errno));
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) return fail(std::strerror(errno));
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return fail(std::strerror(errno));
    // Released only after the rename: a handler that removes the name in
    // between finds nothing there.
    pending[slot_].state.store(Free);
    slot_ = -1;
    temporary_.clear();
    target_.clear();
    return true;
}

void SafeWrite::discard() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    if (slot_ >= 0) pending[slot_].state.store(Free);
    fd_ = -1;
    slot_ = -1;
    temporary_.clear();
    target_.clear();
}

bool write_all(int fd, const void *data, size_t size) {
    const char *at = static_cast<const char *>(data);
    while (size) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;  // no progress on a non-empty write: no more will come
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace vhost
