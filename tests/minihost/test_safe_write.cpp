// SafeWrite, the one way files are written by the minimal host and the
// runner (audio files, pictures): the mode a file ends up with, and that a
// write that does not complete leaves nothing but the earlier file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmor_safe_write.h"

namespace {

namespace fs = std::filesystem;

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
        {"read-only", 0444, 022, 0444},
    };
    const mode_t saved = umask(0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.string());
        if (!c.as_root && geteuid() == 0) continue;
        std::string why;
        EXPECT_EQ(vhost::SafeWrite::check(c.target, &why), c.why.empty());
        EXPECT_EQ(why, c.why);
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
    const char *saved = std::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    setenv("TMPDIR", dir_.c_str(), 1);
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
    if (saved)
        setenv("TMPDIR", saved_value.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace
