// The cache file of the engine's self-hosted code: the engine of these tests
// starts from the one the build made, and a file is refused, with its
// reason, whenever it was not made by this engine build, is not whole, or
// lies where another user could have written it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "fixture.h"
#include "self_hosted_cache.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so that no byte is translated. A file that can't be opened gives an empty string
// rather than an error, so a caller has to check the size.
std::string bytes_of(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter text written over a longer one leaves no old tail. The stream is a
// temporary: it is flushed and closed at the end of the statement, before anything opens the path
// again.
void write_bytes(const fs::path &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Whether open refuses the file at path with a reason that holds `reason`.
::testing::AssertionResult refused(const fs::path &path, const std::string &reason) {
    std::string why;
    if (vembed::SelfHostedCache::open(path.string(), &why))
        return ::testing::AssertionFailure() << path << " was taken";
    // The refusal alone is not enough: a file turned away for some other reason fails too, and the
    // message shows the reason that was given.
    if (why.find(reason) == std::string::npos)
        return ::testing::AssertionFailure() << "refused as \"" << why << "\"";
    return ::testing::AssertionSuccess();
}

const std::string kBuilt = PLENWICK_SELF_HOSTED_CACHE;

}  // namespace

TEST(SelfHostedCache, TheEngineStartsFromTheBuiltFile) {
    std::string why;
    // read has to succeed wherever the build tree lies, so its failure fails the test; a refusal
    // by open only skips the rest, as it can come from the folders around the file.
    ASSERT_TRUE(vembed::SelfHostedCache::read(kBuilt, &why)) << why;
    if (!vembed::SelfHostedCache::open(kBuilt, &why))
        GTEST_SKIP() << "the build tree lies where the engine takes no cache from: " << why;
    EXPECT_TRUE(testing_host::engine().self_hosted_from_cache())
        << testing_host::engine().self_hosted_cache_note();
    EXPECT_FALSE(vembed::engine_build_id().empty());
}

TEST(SelfHostedCache, AFileThatIsNotWholeOrFromThisEngineIsRefused) {
    const std::string good = bytes_of(kBuilt);
    // Also stops an empty read here, and keeps the fixed offsets and cuts below (byte 16, 20
    // bytes, 100 bytes off the end) inside the file.
    ASSERT_GT(good.size(), 4096u);
    const std::string &id = vembed::engine_build_id();
    const size_t id_at = good.find(id);
    ASSERT_NE(id_at, std::string::npos);
    std::string other_build = good, damaged = good, other_layout = good, bad_magic = good;
    // Flipping the lowest bit always changes the character and keeps the length: a final '4'
    // (0x34) becomes '5' (0x35). Only the id differs then, not the file's size.
    other_build[id_at + id.size() - 1] ^= 1;
    damaged[good.size() / 2] ^= 0x10;
    other_layout[16] = 2;
    bad_magic[0] = 'x';
    const struct {
        const char *what;
        std::string bytes;
        const char *reason;  // "" for a file that is taken
    } cases[] = {
        {"the file as made", good, ""},
        {"made by another engine build", other_build, "another engine build"},
        {"a byte of the code changed", damaged, "damaged"},
        {"cut short", good.substr(0, good.size() - 100), "not a whole cache file"},
        {"cut inside the header", good.substr(0, 20), "not a whole cache file"},
        {"one byte more", good + "x", "not a whole cache file"},
        {"empty", "", "not a whole cache file"},
        {"another layout", other_layout, "not a cache file of this layout"},
        {"not a cache file", bad_magic, "not a cache file of this layout"},
    };
    test_support::TempDir dir("self-hosted-cache-");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir.path("self-hosted.cache");
        write_bytes(file, c.bytes);
        std::string why;
        auto cache = vembed::SelfHostedCache::open(file.string(), &why);
        // An empty reason starts with its terminating zero, so this is false for the file that is
        // to be taken.
        if (*c.reason) {
            EXPECT_TRUE(refused(file, c.reason));
        } else {
            ASSERT_TRUE(cache) << why;
            EXPECT_LT(cache->code_size(), good.size());
            // The code is the tail of the file: with 10000 bytes and a code size of 9000, it
            // starts at byte 1000. The cast matters where char is signed, as a byte 0xC0 would
            // compare as -64 instead of 192.
            EXPECT_EQ(cache->code()[0], static_cast<uint8_t>(good[good.size() - cache->code_size()]));
        }
    }
    EXPECT_TRUE(refused(dir.path("missing.cache"), "No such file"));
    // A folder exists and on Linux can even be opened for reading, so it needs a refusal of its
    // own, apart from the missing file's.
    fs::create_directory(dir.path("folder.cache"));
    EXPECT_TRUE(refused(dir.path("folder.cache"), "not a regular file"));
}

// Each case spoils at most one of three levels: the file, its folder `in`, or the parent `up`. The
// expected reasons begin with the end of a path, so they also check which level was blamed. A
// sticky bit excuses the parent, where it keeps others from renaming or removing `in`, but not the
// folder itself, where they could still create files.
TEST(SelfHostedCache, AFileThatAnotherUserCouldHaveWrittenIsRefused) {
    const std::string good = bytes_of(kBuilt);
    const struct {
        const char *what;
        mode_t file, folder, parent;
        const char *reason;  // "" for a file that is taken
    } cases[] = {
        {"private", 0644, 0755, 0755, ""},
        {"in a sticky parent writable by all, as /tmp", 0644, 0755, 01777, ""},
        {"writable by its group", 0664, 0755, 0755, "cache is writable by other users"},
        {"writable by all", 0646, 0755, 0755, "cache is writable by other users"},
        {"in a folder writable by its group", 0644, 0775, 0755, "in is writable by other users"},
        {"in a sticky folder writable by all", 0644, 01777, 0755, "in is writable by other users"},
        {"below a folder writable by all", 0644, 0755, 0757, "up is writable by other users"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir("self-hosted-cache-");
        const fs::path up = dir.path("up"), in = up / "in", file = in / "self-hosted.cache";
        fs::create_directories(in);
        write_bytes(file, good);
        // Through a link, which is followed to the real folders.
        fs::create_symlink(file, dir.path("link.cache"));
        // Modes are set by chmod, which the umask does not touch; at creation, a umask of 022
        // would turn 0664 into 0644 and the case would test nothing.
        ASSERT_EQ(chmod(file.c_str(), c.file), 0);
        ASSERT_EQ(chmod(in.c_str(), c.folder), 0);
        ASSERT_EQ(chmod(up.c_str(), c.parent), 0);
        // The link lies outside `up` and `in`, so a check of the path as given would miss their
        // modes; both paths must give the same answer.
        for (const fs::path &path : {file, dir.path("link.cache")}) {
            std::string why;
            if (*c.reason)
                EXPECT_TRUE(refused(path, c.reason));
            else
                EXPECT_TRUE(vembed::SelfHostedCache::open(path.string(), &why)) << why;
        }
        chmod(up.c_str(), 0755);
        chmod(in.c_str(), 0755);
    }
}

TEST(SelfHostedCache, AFileOrFolderOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    test_support::TempDir dir("self-hosted-cache-");
    const fs::path in = dir.path("in"), file = in / "self-hosted.cache";
    fs::create_directory(in);
    write_bytes(file, bytes_of(kBuilt));
    // Any id other than root's 0 would do, since the test runs as root from here on.
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(file.c_str(), nobody, nobody), 0);
    EXPECT_TRUE(refused(file, "cache is owned by another user"));
    // The file goes back to root before its folder is given away, so that the folder's owner is
    // the one thing left to refuse.
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    ASSERT_EQ(chown(in.c_str(), nobody, nobody), 0);
    EXPECT_TRUE(refused(file, "in is owned by another user"));
    ASSERT_EQ(chown(in.c_str(), 0, 0), 0);
}
