// The self-hosted code cache beside the module changes nothing a script
// sees: a runner tree with the cache the build made, with none, and with one
// that is stale, damaged or writable by others (which it must not trust)
// gives the same output, errors and stacks included, for scripts that run
// the engine's self-hosted builtins.
#include <sys/stat.h>

#include <fstream>

#include "runner_fixture.h"

namespace runner_test {
namespace {

std::string bytes_of(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char *const kBuiltins = R"(
const a = [5, 3, 9, 1, 7, 2].sort((x, y) => x - y);
print(a.join(), [3, 1, 2].sort().reverse().join(),
      a.map(x => x * 2).filter(x => x > 5).reduce((s, x) => s + x, 0));
print([1, [2, [3, [4]]]].flat(Infinity).join(), Array.from({length: 4}, (_, i) => i * i).join(),
      [..."héllo"].join("|"), [3, 2, 1].find(x => x < 3), [1, 2, 3].includes(2));
print("abc".padStart(6, "-"), "a-b-c".split("-").join("+"), "Hello".replace(/l/g, "L"),
      "xyz".repeat(3), "  t ".trim(), "abc".at(-1),
      [..."a1b2".matchAll(/\d/g)].map(m => m[0]).join(), "b,a".localeCompare("a,b"));
const f = new Float32Array([3, -1, 2.5, 0, NaN, -0]);
f.sort();
print(Array.from(f).join(), Object.is(f[1], -0), new Int16Array([5, 1, 4]).sort().join(),
      Array.from(new Uint8Array([1, 2, 3]).map(x => x * 100)).join(),
      new Float64Array(4).fill(0.5).join(), new Int32Array([1, 2, 3, 4]).subarray(1, 3).join());
print(JSON.stringify(Object.entries({b: 2, a: 1}).sort()),
      [...new Map([[1, "a"], [2, "b"]]).entries()].join(";"), [...new Set([3, 1, 3])].join(),
      Object.fromEntries([["k", 1]]).k, String(Array.prototype.sort), typeof Intl);
const b = new Buffer("s");
b.poke(1, 0, [0.5, -0.25, 0.125, 1]);
print(b.peek(1, 0, 4).map(x => x * 2).sort((x, y) => x - y).join());
Promise.all([1, Promise.resolve(2)]).then(v => print("promise", v.join()));
[1, 2].forEach(function each(x) { if (x == 2) [x].map(function inner() { throw new RangeError("in " + x); }); });
)";

class SelfHostedCacheRun : public Runner {
  protected:
    // A runner tree of its own in the test's directory: the built runner,
    // the host libraries and the module in the host's folder, and cache as
    // its cache file (none when empty), with that mode.
    Result run_in_tree(const std::string &cache, mode_t mode) {
        const fs::path built_host_dir = fs::path(PLENWICK_MODULE).parent_path();
        const fs::path tree = path("tree");
        const fs::path host_dir = tree / PLENWICK_HOST_DIR;
        fs::remove_all(tree);
        fs::create_directories(tree / "bin");
        fs::create_directories(host_dir);
        fs::copy_file(VELMOR_RUN_BUILT, tree / "bin" / "velmor-run");
        for (const auto &entry : fs::directory_iterator(built_host_dir))
            if (entry.path().extension() == ".so")
                fs::create_symlink(entry.path(), host_dir / entry.path().filename());
        if (!cache.empty()) {
            const fs::path file = host_dir / "self-hosted.cache";
            std::ofstream(file, std::ios::binary) << cache;
            EXPECT_EQ(chmod(file.c_str(), mode), 0);
        }
        write_text("builtins.js", kBuiltins);
        return test_support::run_process((tree / "bin" / "velmor-run").string(),
                                         {"-n", "s=1:4", "builtins.js"},
                                         {path("").string(), ""});
    }
};

TEST_F(SelfHostedCacheRun, ScriptsRunTheSameWithTheCacheWithoutItAndWithOneNotTaken) {
    const std::string built = bytes_of(PLENWICK_SELF_HOSTED_CACHE);
    ASSERT_GT(built.size(), 4096u);
    std::string stale = built, damaged = built;
    stale[40] ^= 1;  // in the engine build id
    damaged[built.size() - 7] ^= 1;
    const Result plain = run_in_tree("", 0644);
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.out.find("1,2,3,5,7,9 3,2,1 48\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.err.find("RangeError: in 2"), std::string::npos) << plain.err;
    const struct {
        const char *what;
        std::string cache;
        mode_t mode;
    } cases[] = {
        {"the cache the build made", built, 0644},
        {"a stale cache", stale, 0644},
        {"a damaged cache", damaged, 0644},
        {"a cache cut short", built.substr(0, built.size() / 2), 0644},
        {"a cache its group may write", built, 0664},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_in_tree(c.cache, c.mode);
        EXPECT_EQ(r.status, plain.status);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
    }
}

}  // namespace
}  // namespace runner_test
