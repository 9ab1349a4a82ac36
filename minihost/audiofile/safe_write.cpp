// The one way the minimal host and its runner write a file: a temporary file
// beside the target, renamed over it once complete (velmor_safe_write.h).
// The temporary file lies in the directory of the file it replaces because a
// rename is atomic only within one file system.
//
// What reaches the disk, in order: the temporary file's data, handed to the
// disk a few MiB at a time as it is written (sync_file_range starts the
// writing and does not wait, so the disk works while the rest is encoded),
// then synced whole with its size and inode (fsync, which waits for what is
// left); only then the rename, and then the directory that holds the new
// name, synced.  A crash at any point leaves the earlier file or the new one
// whole under the name, never a part of one.
#include "velmor_safe_write.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <vector>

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
bool follow_links(const fs::path &target, fs::path *file, std::string *why) {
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

// Whether this process may remove or replace other users' files in a sticky
// directory (CAP_FOWNER).
bool may_replace_others_files() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
    return data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER);
}

// Whether a rename into dir can replace file (which exists): the system
// refuses it for a mount point (a file bind-mounted over another: EBUSY),
// and in a sticky directory for a file that neither this user nor the
// directory's owner owns (EPERM).  Why the rename would fail, or null.
const char *irreplaceable(const fs::path &file, const struct stat &st, const fs::path &dir,
                          const struct stat &dir_st, std::string *sticky_why) {
    struct statx at_file, at_dir;
    if (statx(AT_FDCWD, file.c_str(), 0, STATX_MNT_ID, &at_file) == 0 &&
        statx(AT_FDCWD, dir.c_str(), 0, STATX_MNT_ID, &at_dir) == 0 &&
        (at_file.stx_mask & at_dir.stx_mask & STATX_MNT_ID) &&
        at_file.stx_mnt_id != at_dir.stx_mnt_id)
        return "it is a mount point, which cannot be replaced";
    if (st.st_dev != dir_st.st_dev) return "it is a mount point, which cannot be replaced";
    const uid_t me = geteuid();
    if ((dir_st.st_mode & S_ISVTX) && st.st_uid != me && dir_st.st_uid != me &&
        !may_replace_others_files()) {
        *sticky_why = "another user's file in the sticky directory " + dir.string() +
                      " cannot be replaced";
        return sticky_why->c_str();
    }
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
    if (!follow_links(target, file, why)) return false;
    const bool exists = stat(file->c_str(), &st) == 0;
    if (exists) {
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
    struct stat dir_st;
    if (stat(dir.c_str(), &dir_st) != 0 || !S_ISDIR(dir_st.st_mode)) {
        *why = "no directory " + dir.string();
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        *why = "directory " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    std::string sticky_why;
    if (const char *refused = exists ? irreplaceable(*file, st, dir, dir_st, &sticky_why) : nullptr) {
        *why = refused;
        return false;
    }
    return true;
}

// The temporary file's name pattern beside file: ".NAME.XXXXXX", NAME cut
// (at a whole UTF-8 character) so that the whole fits the longest name the
// directory takes.
fs::path temporary_pattern(const fs::path &file) {
    const fs::path dir = directory_of(file);
    long longest = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const std::string suffix = ".XXXXXX";
    std::string name = file.filename().string();
    const size_t room = static_cast<size_t>(longest) - 1 - suffix.size();
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return dir / ("." + name + suffix);
}

// Syncs the directory that holds a name just renamed into it, so that the
// rename is on disk too.  A directory this process may not open for reading
// (write and search only) cannot be synced: the rename stays atomic, and the
// file system writes it out in its own time.  A file system that syncs no
// directories says EINVAL.  Otherwise true, or false with errno set.
bool sync_directory(const fs::path &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;
    bool synced = fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

// Copies the whole of the file at fd to stream.
bool copy_whole(int fd, int stream) {
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    std::vector<char> chunk(1 << 16);
    for (;;) {
        ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (!write_all(stream, chunk.data(), static_cast<size_t>(n))) return false;
    }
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

bool SafeWrite::named_file(const fs::path &target, fs::path *file, std::string *why) {
    return follow_links(target, file, why);
}

bool SafeWrite::check(const fs::path &target, std::string *why) {
    fs::path file;
    return checked_file(target, &file, why);
}

bool SafeWrite::probe(const fs::path &target, std::string *why) {
    SafeWrite trial;
    return trial.open(target, why);  // and the trial's temporary file goes with it
}

bool SafeWrite::check_scratch(std::string *why) {
    const fs::path dir = scratch_directory();
    struct stat st;
    int error = stat(dir.c_str(), &st) != 0                ? errno
                : !S_ISDIR(st.st_mode)                     ? ENOTDIR
                : access(dir.c_str(), W_OK | X_OK) != 0    ? errno
                                                           : 0;
    SafeWrite trial;
    std::string made_why;
    if (!error && !trial.open_scratch(&made_why)) error = trial.error_;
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
    auto refuse = [&](int error, const std::string &reason) {
        error_ = error;
        *why = "cannot make a temporary file: " + reason;
        return false;
    };
    std::error_code ec;
    const std::string name = fs::absolute(pattern, ec).string();
    const int too_long = ec ? ec.value() : name.size() >= sizeof pending[0].path ? ENAMETOOLONG : 0;
    if (too_long) return refuse(too_long, std::strerror(too_long));
    HoldSignals hold;
    int slot = 0;
    for (int expected = Free; slot < kMaxPending; ++slot, expected = Free)
        if (pending[slot].state.compare_exchange_strong(expected, Making)) break;
    if (slot == kMaxPending)
        return refuse(EMFILE, std::to_string(kMaxPending) + " are open already");
    Pending &entry = pending[slot];
    std::memcpy(entry.path, name.c_str(), name.size() + 1);
    int fd = mkstemp(entry.path);
    if (fd < 0) {
        const int error = errno;
        entry.state.store(Free);
        return refuse(error, std::strerror(error));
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
    if (!make(temporary_pattern(file), why)) return false;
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
    return make(scratch_directory() / ".velmor.XXXXXX", why);
}

bool SafeWrite::open_for_stream(int stream, std::string *why) {
    if (!open_scratch(why)) return false;
    stream_ = stream;
    return true;
}

bool SafeWrite::finish(std::string *why) {
    auto fail = [&](const char *reason) {
        *why = reason;
        discard();
        return false;
    };
    if (finished_) return true;
    if (fd_ < 0 || (target_.empty() && stream_ < 0))
        return fail("no temporary file to put in place");
    if (stream_ < 0) {
        // Flushed and closed before the rename, so that the name never
        // stands for a file that a crash could leave short.
        // fsync rather than fdatasync: the mode and owner given at open
        // are the inode's, which fdatasync need not write.
        if (fsync(fd_) != 0) return fail(std::strerror(errno));
        int fd = fd_;
        fd_ = -1;
        if (close(fd) != 0) return fail(std::strerror(errno));
    }
    finished_ = true;
    return true;
}

bool SafeWrite::place(std::string *why) {
    auto fail = [&](const char *reason) {
        *why = reason;
        discard();
        return false;
    };
    if (!finished_) return fail("the temporary file is not finished");
    if (stream_ >= 0) {
        bool copied = copy_whole(fd_, stream_);
        int error = errno;
        if (!copied) return fail(std::strerror(error));
        discard();
        return true;
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) return fail(std::strerror(errno));
    // Released only after the rename: a handler that removes the name in
    // between finds nothing there.
    pending[slot_].state.store(Free);
    slot_ = -1;
    temporary_.clear();
    const fs::path dir = directory_of(target_);
    discard();
    if (!sync_directory(dir)) {
        *why = std::string("the new file is in place, but its directory could not be synced (") +
               std::strerror(errno) + "): a crash may yet bring back the earlier file";
        return false;
    }
    return true;
}

bool SafeWrite::commit(std::string *why) { return finish(why) && place(why); }

void SafeWrite::discard() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    if (slot_ >= 0) pending[slot_].state.store(Free);
    fd_ = -1;
    stream_ = -1;
    slot_ = -1;
    finished_ = false;
    written_to_ = handed_ = 0;
    temporary_.clear();
    target_.clear();
}

bool SafeWrite::write_at(const void *data, size_t size, int64_t offset) {
    const char *at = static_cast<const char *>(data);
    for (int64_t pos = offset; size;) {
        ssize_t n = pwrite(fd_, at, size, static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;  // no progress on a non-empty write: no more will come
            return false;
        }
        at += n, pos += n, size -= static_cast<size_t>(n);
        written_to_ = std::max(written_to_, pos);
    }
    // Only a file that is to take a name is synced, so only its data is
    // handed to the disk early; a failure here is only a hint not taken
    // (the sync in finish reports what the disk refuses).
    if (!target_.empty() && written_to_ - handed_ >= kWritebackChunk) {
        (void)sync_file_range(fd_, handed_, written_to_ - handed_, SYNC_FILE_RANGE_WRITE);
        handed_ = written_to_;
    }
    return true;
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
