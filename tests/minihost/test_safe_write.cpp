// SafeWrite, the one way files are written by the minimal host and the
// runner (audio files, pictures): the mode a file ends up with, that a
// write that does not complete leaves nothing but the earlier file, what
// reaches the disk in which order, which file a link names, and the table
// of temporary files a signal handler removes.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "velmor_safe_write.h"

namespace {

// The calls that put a file on disk, as the host's library makes them: this
// program's definitions below take the place of the C library's for it, and
// while a DiskCalls is alive each call is listed with the file its
// descriptor stands for, then passed on.
struct DiskCall {
    std::string what, path, to;  // to: a rename's new name
    int64_t offset = 0, length = 0;
};
std::mutex disk_calls_lock;
std::vector<DiskCall> *disk_calls = nullptr;

std::string path_of(int fd) {
    char path[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void list_call(DiskCall call) {
    std::lock_guard<std::mutex> hold(disk_calls_lock);
    if (disk_calls) disk_calls->push_back(std::move(call));
}

template <typename F>
F next_definition(const char *name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

class DiskCalls {
public:
    DiskCalls() {
        std::lock_guard<std::mutex> hold(disk_calls_lock);
        disk_calls = &calls_;
    }
    ~DiskCalls() {
        std::lock_guard<std::mutex> hold(disk_calls_lock);
        disk_calls = nullptr;
    }
    std::vector<DiskCall> taken() {
        std::lock_guard<std::mutex> hold(disk_calls_lock);
        return calls_;
    }

private:
    std::vector<DiskCall> calls_;
};

}  // namespace

extern "C" int fsync(int fd) {
    list_call({"fsync", path_of(fd), ""});
    static auto next = next_definition<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    list_call({"fdatasync", path_of(fd), ""});
    static auto next = next_definition<int (*)(int)>("fdatasync");
    return next(fd);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
    list_call({flags == SYNC_FILE_RANGE_WRITE ? "start writing" : "sync_file_range", path_of(fd),
               "", offset, length});
    static auto next = next_definition<int (*)(int, off64_t, off64_t, unsigned)>("sync_file_range");
    return next(fd, offset, length, flags);
}

extern "C" int rename(const char *from, const char *to) noexcept {
    list_call({"rename", from, to});
    static auto next = next_definition<int (*)(const char *, const char *)>("rename");
    return next(from, to);
}

namespace {

namespace fs = std::filesystem;

// $TMPDIR set for a scope, as it was afterwards.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const fs::path &dir) {
        const char *was = std::getenv("TMPDIR");
        had_ = was != nullptr;
        if (was) was_ = was;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (had_)
            setenv("TMPDIR", was_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    bool had_ = false;
    std::string was_;
};

class SafeWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("plenwick-safe-write-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir_);
    }

    static void put(const fs::path &file, const std::string &text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    static std::string text_of(const fs::path &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static mode_t mode_of(const fs::path &file) {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    static bool write_text(vhost::SafeWrite &w, const std::string &text) {
        return write(w.fd(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // The names in the directory, temporary files included.
    std::vector<std::string> names() const {
        std::vector<std::string> list;
        for (const auto &entry : fs::directory_iterator(dir_))
            list.push_back(entry.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    }

    fs::path dir_;
};

// A new file gets 0666 less the umask; a file that exists keeps its mode, a
// private one staying private whatever the umask.
TEST_F(SafeWriteTest, ACommittedFileReplacesTheEarlierOneAndKeepsItsMode) {
    const struct Case {
        const char *what;
        mode_t earlier;  // 0: no earlier file
        mode_t mask, expected;
    } cases[] = {
        {"new, umask 022", 0, 022, 0644},
        {"new, umask 077", 0, 077, 0600},
        {"private", 0600, 022, 0600},
        {"group-readable", 0640, 077, 0640},
        {"executable", 0755, 077, 0755},
        // Root may open it for writing; anyone else is refused (below).
        {"read-only, as root", 0444, 022, 0444},
    };
    const mode_t saved = umask(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.earlier == 0444 && geteuid() != 0) continue;
        const fs::path target = dir_ / "out.png";
        if (c.earlier) {
            put(target, "earlier");
            chmod(target.c_str(), c.earlier);
        }
        umask(c.mask);
        vhost::SafeWrite w;
        std::string why;
        ASSERT_TRUE(w.open(target, &why)) << why;
        ASSERT_TRUE(write_text(w, "complete"));
        // Until the commit, the target is as it was and the content lies in
        // a hidden file beside it.
        EXPECT_EQ(text_of(target), c.earlier ? "earlier" : "");
        EXPECT_EQ(names().size(), c.earlier ? 2u : 1u);
        EXPECT_EQ(names().front().rfind(".out.png.", 0), 0u) << names().front();
        EXPECT_TRUE(w.commit(&why)) << why;
        EXPECT_EQ(w.fd(), -1);
        EXPECT_EQ(text_of(target), "complete");
        EXPECT_EQ(mode_of(target), c.expected);
        EXPECT_EQ(names(), std::vector<std::string>{"out.png"});
        fs::remove(target);
    }
    umask(saved);
}

// A file of another user's that root replaces keeps its owner and group,
// also when its mode has the set-user and set-group bits a change of owner
// clears; a new file is root's own.
TEST_F(SafeWriteTest, AReplacedFileKeepsItsOwnerAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const fs::path target = dir_ / "out.wav", fresh = dir_ / "new.wav";
    for (mode_t mode : {0644, 06755}) {
        SCOPED_TRACE(mode);
        put(target, "earlier");
        ASSERT_EQ(chown(target.c_str(), 65534, 65533), 0);
        ASSERT_EQ(chmod(target.c_str(), mode), 0);
        std::string why;
        for (const fs::path &file : {target, fresh}) {
            vhost::SafeWrite w;
            ASSERT_TRUE(w.open(file, &why)) << why;
            ASSERT_TRUE(write_text(w, "complete"));
            ASSERT_TRUE(w.commit(&why)) << why;
        }
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65533u);
        EXPECT_EQ(st.st_mode & 07777, mode);
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, getegid());
    }
}

// Abandoned, discarded, or failing at the rename: the earlier file stays as
// it was, and there is no other file.
TEST_F(SafeWriteTest, AWriteThatDoesNotCompleteLeavesOnlyTheEarlierFile) {
    const fs::path target = dir_ / "out.wav";
    const struct Case {
        const char *what;
        bool commits;  // whether commit is called (and must fail)
        void (*before)(vhost::SafeWrite &w, const fs::path &dir);
    } cases[] = {
        {"abandoned", false, [](vhost::SafeWrite &, const fs::path &) {}},
        {"discarded", false, [](vhost::SafeWrite &w, const fs::path &) { w.discard(); }},
        {"its temporary file gone before the rename", true,
         [](vhost::SafeWrite &, const fs::path &dir) {
             for (const auto &entry : fs::directory_iterator(dir))
                 if (entry.path().filename() != "out.wav") fs::remove(entry.path());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(target, "earlier");
        chmod(target.c_str(), 0600);
        {
            vhost::SafeWrite w;
            std::string why;
            ASSERT_TRUE(w.open(target, &why)) << why;
            ASSERT_TRUE(write_text(w, "partial"));
            c.before(w, dir_);
            if (c.commits) {
                EXPECT_FALSE(w.commit(&why));
                EXPECT_EQ(why, "No such file or directory");
                EXPECT_EQ(w.fd(), -1);
            }
        }
        EXPECT_EQ(text_of(target), "earlier");
        EXPECT_EQ(mode_of(target), 0600u);
        EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
    }
}

TEST_F(SafeWriteTest, CheckRefusesATargetThatCannotBeWritten) {
    fs::create_directory(dir_ / "sub");
    fs::create_directory(dir_ / "locked");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_EQ(mkfifo((dir_ / "pipe.wav").c_str(), 0644), 0);
    put(dir_ / "ro.wav", "earlier");
    chmod((dir_ / "ro.wav").c_str(), 0444);
    fs::create_symlink("ro.wav", dir_ / "to-ro.wav");
    fs::create_symlink("sub", dir_ / "to-sub.wav");
    fs::create_symlink("loop-b.wav", dir_ / "loop-a.wav");
    fs::create_symlink("loop-a.wav", dir_ / "loop-b.wav");
    fs::create_symlink("none/x.wav", dir_ / "to-none.wav");
    const struct Case {
        fs::path target;
        std::string why;  // empty: accepted
        bool as_root;     // whether the case holds for root, whom permissions do not stop
    } cases[] = {
        {dir_ / "sub" / "x.wav", "", true},
        {dir_ / "sub", "it is a directory", true},
        {dir_ / "sub" / "", "it is a directory", true},
        {dir_ / "none" / "x.wav", "no directory " + (dir_ / "none").string(), true},
        {dir_ / "sub" / "x.wav" / "y.wav", "no directory " + (dir_ / "sub" / "x.wav").string(),
         true},
        {dir_ / "locked" / "x.wav",
         "directory " + (dir_ / "locked").string() + ": Permission denied", false},
        {dir_ / "pipe.wav", "it is not a regular file", true},
        {dir_ / "ro.wav", "Permission denied", false},
        {dir_ / "to-ro.wav", "Permission denied", false},
        {dir_ / "to-sub.wav", "it is a directory", true},
        {dir_ / "loop-a.wav", "Too many levels of symbolic links", true},
        // The directory named is that of the file the link names.
        {dir_ / "to-none.wav", "no directory " + (dir_ / "none").string(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.string());
        if (!c.as_root && geteuid() == 0) continue;
        std::string why;
        EXPECT_EQ(vhost::SafeWrite::check(c.target, &why), c.why.empty());
        EXPECT_EQ(why, c.why);
        // open refuses what check refuses, making nothing.
        vhost::SafeWrite w;
        std::string open_why;
        EXPECT_EQ(w.open(c.target, &open_why), c.why.empty());
        EXPECT_EQ(open_why, c.why);
    }
    // A bare name lies in the working directory.
    std::string why;
    const fs::path here = fs::current_path();
    fs::current_path(dir_ / "sub");
    EXPECT_TRUE(vhost::SafeWrite::check("x.wav", &why)) << why;
    fs::current_path(here);
}

// A scratch file (for standard output) lies in $TMPDIR, readable by its
// owner alone, is never put in place, and goes when its owner does.
TEST_F(SafeWriteTest, AScratchFileIsPrivateAndNeverCommitted) {
    ScopedTmpdir tmpdir(dir_);
    const mode_t saved_mask = umask(0);
    {
        vhost::SafeWrite w;
        std::string why;
        ASSERT_TRUE(w.open_scratch(&why)) << why;
        ASSERT_TRUE(write_text(w, "audio"));
        ASSERT_EQ(names().size(), 1u);
        EXPECT_EQ(mode_of(dir_ / names().front()), 0600u);
        EXPECT_FALSE(w.commit(&why));
        EXPECT_EQ(why, "no temporary file to put in place");
    }
    EXPECT_TRUE(names().empty());
    umask(saved_mask);
}

// The temporary directory is checked the way a target's directory is.
TEST_F(SafeWriteTest, CheckScratchTellsATemporaryDirectoryThatTakesNoFiles) {
    put(dir_ / "afile", "");
    fs::create_directory(dir_ / "locked");
    fs::permissions(dir_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const struct Case {
        fs::path dir;
        std::string why;  // empty: accepted
        bool as_root;
    } cases[] = {
        {dir_, "", true},
        {dir_ / "none", ": No such file or directory", true},
        {dir_ / "afile", ": Not a directory", true},
        {dir_ / "locked", ": Permission denied", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir.string());
        if (!c.as_root && geteuid() == 0) continue;
        ScopedTmpdir tmpdir(c.dir);
        std::string why;
        EXPECT_EQ(vhost::SafeWrite::check_scratch(&why), c.why.empty());
        EXPECT_EQ(why, c.why.empty() ? "" : "temporary directory " + c.dir.string() + c.why);
    }
}

// A symbolic link is written through: the temporary file lies beside the
// file it names, which is replaced (or made), and the link stays.
TEST_F(SafeWriteTest, OpenFollowsSymbolicLinksToTheFileTheyName) {
    fs::create_directory(dir_ / "real");
    const struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // name in dir_, what it holds
        std::string named;                                         // in dir_/real
        bool exists;
    } cases[] = {
        {"relative", {{"link.wav", "real/file.wav"}}, "file.wav", true},
        {"absolute", {{"link.wav", (dir_ / "real" / "file.wav").string()}}, "file.wav", true},
        {"a chain", {{"link.wav", "mid.wav"}, {"mid.wav", "real/file.wav"}}, "file.wav", true},
        {"to a file not there yet", {{"link.wav", "real/new.wav"}}, "new.wav", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[name, to] : c.links) fs::create_symlink(to, dir_ / name);
        const fs::path named = dir_ / "real" / c.named;
        if (c.exists) {
            put(named, "earlier");
            chmod(named.c_str(), 0640);
        }
        vhost::SafeWrite w;
        std::string why;
        ASSERT_TRUE(w.open(dir_ / "link.wav", &why)) << why;
        ASSERT_TRUE(write_text(w, "complete"));
        size_t in_real = 0;
        for (const auto &entry : fs::directory_iterator(dir_ / "real")) {
            (void)entry;
            ++in_real;
        }
        EXPECT_EQ(in_real, c.exists ? 2u : 1u) << "the temporary file lies beside the file";
        ASSERT_TRUE(w.commit(&why)) << why;
        for (const auto &link : c.links) EXPECT_TRUE(fs::is_symlink(dir_ / link.first));
        EXPECT_EQ(text_of(dir_ / "link.wav"), "complete");
        if (c.exists) {
            EXPECT_EQ(mode_of(named), 0640u);
        }
        for (const auto &link : c.links) fs::remove(dir_ / link.first);
        fs::remove(named);
    }
}

// A name with other hard links is replaced as that name: the others keep
// the earlier data.
TEST_F(SafeWriteTest, AHardLinkedTargetIsReplacedAsItsOneName) {
    put(dir_ / "out.wav", "earlier");
    fs::create_hard_link(dir_ / "out.wav", dir_ / "other.wav");
    vhost::SafeWrite w;
    std::string why;
    ASSERT_TRUE(w.open(dir_ / "out.wav", &why)) << why;
    ASSERT_TRUE(write_text(w, "complete"));
    ASSERT_TRUE(w.commit(&why)) << why;
    EXPECT_EQ(text_of(dir_ / "out.wav"), "complete");
    EXPECT_EQ(text_of(dir_ / "other.wav"), "earlier");
}

// remove_pending, as a signal handler calls it: every temporary file open
// now goes (beside a target or scratch), and nothing else, not a file that
// an earlier SafeWrite put in place; the SafeWrites it emptied fail to
// commit and go quietly.
TEST_F(SafeWriteTest, RemovePendingRemovesEveryOpenTemporaryFileAndNothingElse) {
    fs::create_directory(dir_ / "tmp");
    ScopedTmpdir tmpdir(dir_ / "tmp");
    put(dir_ / "earlier.wav", "earlier");
    std::string why;
    vhost::SafeWrite done;
    ASSERT_TRUE(done.open(dir_ / "done.wav", &why)) << why;
    ASSERT_TRUE(write_text(done, "complete"));
    ASSERT_TRUE(done.commit(&why)) << why;
    {
        vhost::SafeWrite beside, scratch;
        ASSERT_TRUE(beside.open(dir_ / "earlier.wav", &why)) << why;
        ASSERT_TRUE(scratch.open_scratch(&why)) << why;
        ASSERT_EQ(names().size(), 4u);
        vhost::SafeWrite::remove_pending();
        EXPECT_EQ(names(), (std::vector<std::string>{"done.wav", "earlier.wav", "tmp"}));
        EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
        EXPECT_FALSE(beside.commit(&why));
        EXPECT_EQ(why, "No such file or directory");
    }
    EXPECT_EQ(text_of(dir_ / "done.wav"), "complete");
    EXPECT_EQ(text_of(dir_ / "earlier.wav"), "earlier");
    vhost::SafeWrite::remove_pending();
    EXPECT_EQ(names(), (std::vector<std::string>{"done.wav", "earlier.wav", "tmp"}));
}

// The table holds kMaxPending files; one more is refused until one goes.
TEST_F(SafeWriteTest, AtMostKMaxPendingTemporaryFilesAtOnce) {
    ScopedTmpdir tmpdir(dir_);
    std::vector<vhost::SafeWrite> open(vhost::SafeWrite::kMaxPending);
    std::string why;
    for (vhost::SafeWrite &w : open) ASSERT_TRUE(w.open_scratch(&why)) << why;
    vhost::SafeWrite one_more;
    EXPECT_FALSE(one_more.open_scratch(&why));
    EXPECT_EQ(why, "cannot make a temporary file: " +
                       std::to_string(vhost::SafeWrite::kMaxPending) + " are open already");
    EXPECT_EQ(names().size(), static_cast<size_t>(vhost::SafeWrite::kMaxPending));
    open.front().discard();
    EXPECT_TRUE(one_more.open_scratch(&why)) << why;
}

}  // namespace

namespace {

// A probe asks the file system by making the temporary file and removing it
// at once: what it would refuse later (a directory that takes no new files,
// such as one under /sys) it refuses now, and a good target is left as it
// was.  A name so long that the temporary name's additions would pass the
// longest name is written all the same, its temporary name cut short.
TEST_F(SafeWriteTest, AProbeAsksTheFileSystemAndLeavesNothing) {
    put(dir_ / "earlier.wav", "earlier");
    std::string why;
    EXPECT_TRUE(vhost::SafeWrite::probe(dir_ / "earlier.wav", &why)) << why;
    EXPECT_TRUE(vhost::SafeWrite::probe(dir_ / "new.wav", &why)) << why;
    EXPECT_EQ(names(), std::vector<std::string>{"earlier.wav"});
    EXPECT_EQ(text_of(dir_ / "earlier.wav"), "earlier");
    EXPECT_FALSE(vhost::SafeWrite::probe("/sys/kernel/x.wav", &why));
    EXPECT_EQ(why, geteuid() == 0 ? "cannot make a temporary file: Permission denied"
                                  : "directory /sys/kernel: Permission denied");
    for (size_t length : {249, 255}) {
        SCOPED_TRACE(length);
        // Ends in a character of two bytes, which the cut must not split.
        const std::string name = std::string(length - 2, 'n') + "\xC3\xA9";
        vhost::SafeWrite w;
        ASSERT_TRUE(vhost::SafeWrite::probe(dir_ / name, &why)) << why;
        ASSERT_TRUE(w.open(dir_ / name, &why)) << why;
        ASSERT_TRUE(write_text(w, "complete"));
        ASSERT_EQ(names().size(), 2u);
        for (const std::string &each : names()) EXPECT_LE(each.size(), 255u);
        ASSERT_TRUE(w.commit(&why)) << why;
        EXPECT_EQ(text_of(dir_ / name), "complete");
        fs::remove(dir_ / name);
    }
}

// Files finished together take their names only when placed: until then
// every target is as it was, and one discarded after finishing leaves
// nothing.  A file is placed only once finished.
TEST_F(SafeWriteTest, FinishedFilesWaitToBePlaced) {
    put(dir_ / "a.wav", "earlier a");
    put(dir_ / "b.wav", "earlier b");
    std::string why;
    {
        vhost::SafeWrite a, b;
        ASSERT_TRUE(a.open(dir_ / "a.wav", &why)) << why;
        ASSERT_TRUE(b.open(dir_ / "b.wav", &why)) << why;
        ASSERT_TRUE(write_text(a, "new a"));
        ASSERT_TRUE(write_text(b, "new b"));
        ASSERT_TRUE(a.finish(&why)) << why;
        EXPECT_TRUE(a.finished());
        EXPECT_EQ(a.fd(), -1);
        ASSERT_TRUE(b.finish(&why)) << why;
        EXPECT_EQ(text_of(dir_ / "a.wav"), "earlier a");
        EXPECT_EQ(names().size(), 4u);
        ASSERT_TRUE(a.place(&why)) << why;
        EXPECT_EQ(text_of(dir_ / "a.wav"), "new a");
        EXPECT_EQ(text_of(dir_ / "b.wav"), "earlier b");
        // b goes unplaced.
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_EQ(text_of(dir_ / "b.wav"), "earlier b");
    vhost::SafeWrite early;
    ASSERT_TRUE(early.open(dir_ / "b.wav", &why)) << why;
    EXPECT_FALSE(early.place(&why));
    EXPECT_EQ(why, "the temporary file is not finished");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// A file for a stream lies in the temporary directory until it is placed,
// which copies all of it to the stream and removes it.
TEST_F(SafeWriteTest, AFileForAStreamReachesItWholeWhenPlaced) {
    ScopedTmpdir tmpdir(dir_);
    int stream[2];
    ASSERT_EQ(pipe(stream), 0);
    std::string why;
    vhost::SafeWrite w;
    ASSERT_TRUE(w.open_for_stream(stream[1], &why)) << why;
    const std::string text(200000, 'x');
    ASSERT_TRUE(vhost::write_all(w.fd(), text.data(), text.size()));
    ASSERT_TRUE(w.finish(&why)) << why;
    EXPECT_EQ(names().size(), 1u);
    std::string got;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t n; (n = read(stream[0], chunk, sizeof chunk)) > 0;) got.append(chunk, n);
    });
    EXPECT_TRUE(w.place(&why)) << why;
    close(stream[1]);
    reader.join();
    close(stream[0]);
    EXPECT_TRUE(got == text) << got.size() << " bytes";
    EXPECT_TRUE(names().empty());
}

// What reaches the disk, and in which order: the data handed to the disk in
// chunks while it is written, then the whole file synced, then the rename,
// then the directory that holds the new name.  A scratch file and a file
// for a stream are never synced: neither takes a name.
TEST_F(SafeWriteTest, AFileIsOnDiskBeforeItTakesItsNameAndTheNameAfter) {
    const int64_t chunk = vhost::SafeWrite::kWritebackChunk;
    const std::string data(static_cast<size_t>(chunk / 2) + 1, 'x');
    std::string why;
    DiskCalls calls;
    vhost::SafeWrite w;
    ASSERT_TRUE(w.open(dir_ / "out.wav", &why)) << why;
    const std::string temporary = path_of(w.fd());
    int64_t at = 0;
    // Written back to front at first, as encoders rewrite their headers.
    ASSERT_TRUE(w.write_at("head", 4, 0));
    for (int i = 0; i < 5; ++i, at += static_cast<int64_t>(data.size()))
        ASSERT_TRUE(w.write_at(data.data(), data.size(), 4 + at));
    ASSERT_TRUE(w.write_at("HEAD", 4, 0));
    const std::vector<DiskCall> written = calls.taken();
    ASSERT_TRUE(w.commit(&why)) << why;
    EXPECT_EQ(text_of(dir_ / "out.wav").substr(0, 5), "HEADx");
    EXPECT_EQ(fs::file_size(dir_ / "out.wav"), static_cast<uintmax_t>(4 + at));

    // Five half chunks: two handed over as they gathered, each from where
    // the one before ended, the rest left to the sync.
    ASSERT_EQ(written.size(), 2u);
    int64_t handed = 0;
    for (const DiskCall &c : written) {
        EXPECT_EQ(c.what, "start writing");
        EXPECT_EQ(c.path, temporary);
        EXPECT_EQ(c.offset, handed);
        EXPECT_GE(c.length, chunk);
        handed = c.offset + c.length;
    }
    std::vector<std::string> after;
    for (const DiskCall &c : calls.taken())
        if (c.what != "start writing")
            after.push_back(c.what + " " + (c.to.empty() ? c.path : c.path + " -> " + c.to));
    const std::string dir = fs::canonical(dir_).string();
    EXPECT_EQ(after, (std::vector<std::string>{"fsync " + temporary,
                                               "rename " + temporary + " -> " + (dir_ / "out.wav").string(),
                                               "fsync " + dir}));

    DiskCalls none;
    vhost::SafeWrite scratch, stream;
    ScopedTmpdir tmpdir(dir_);
    ASSERT_TRUE(scratch.open_scratch(&why)) << why;
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_TRUE(stream.open_for_stream(sink, &why)) << why;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(scratch.write_at(data.data(), data.size(), i * static_cast<int64_t>(data.size())));
        ASSERT_TRUE(stream.write_at(data.data(), data.size(), i * static_cast<int64_t>(data.size())));
    }
    ASSERT_TRUE(stream.commit(&why)) << why;
    close(sink);
    EXPECT_TRUE(none.taken().empty()) << none.taken().front().what;
}

// The file a name stands for, through links, also one that is not there.
TEST_F(SafeWriteTest, NamedFileFollowsLinksToAFileNotThereYet) {
    fs::create_directory(dir_ / "real");
    fs::create_symlink("real/x.wav", dir_ / "l.wav");
    fs::create_symlink("l.wav", dir_ / "ll.wav");
    fs::path file;
    std::string why;
    ASSERT_TRUE(vhost::SafeWrite::named_file(dir_ / "ll.wav", &file, &why)) << why;
    EXPECT_EQ(file, dir_ / "real" / "x.wav");
    ASSERT_TRUE(vhost::SafeWrite::named_file(dir_ / "new.wav", &file, &why)) << why;
    EXPECT_EQ(file, dir_ / "new.wav");
}

}  // namespace
