// The one way the minimal host and its runner write a file: a temporary file
// beside the target, renamed over it once complete (velmor_safe_write.h).
// The temporary file lies in the target's directory because a rename is
// atomic only within one file system.
#include "velmor_safe_write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fs = std::filesystem;

namespace vhost {

namespace {

fs::path directory_of(const fs::path &target) {
    fs::path dir = target.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// The mode a new file gets: 0666 less the umask, which can only be read by
// setting it.
mode_t new_file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

bool SafeWrite::check(const fs::path &target, std::string *why) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *why = "it is a directory";
        return false;
    }
    const fs::path dir = directory_of(target);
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

SafeWrite::~SafeWrite() { discard(); }

bool SafeWrite::make(const fs::path &pattern, std::string *why) {
    discard();
    std::string name = pattern.string();
    int fd = mkstemp(name.data());
    if (fd < 0) {
        *why = std::string("cannot make a temporary file: ") + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    temporary_ = name;
    return true;
}

bool SafeWrite::open(const fs::path &target, std::string *why) {
    if (!make(target.parent_path() / ("." + target.filename().string() + ".XXXXXX"), why))
        return false;
    target_ = target;
    struct stat st;
    mode_t mode = stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : new_file_mode();
    // The file is ours and open: this cannot fail short of a broken file
    // system, and if it did the file would only stay private (mkstemp's 0600).
    (void)fchmod(fd_, mode);
    return true;
}

bool SafeWrite::open_scratch(std::string *why) {
    const char *tmp = std::getenv("TMPDIR");
    target_.clear();
    return make(fs::path(tmp && *tmp ? tmp : "/tmp") / ".velmor.XXXXXX", why);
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
    temporary_.clear();
    target_.clear();
    return true;
}

void SafeWrite::discard() {
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
    fd_ = -1;
    temporary_.clear();
    target_.clear();
}

}  // namespace vhost
