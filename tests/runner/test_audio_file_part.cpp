// The audio-file library's libsndfile part, which the runner's libraries
// load on the first read or write of an audio file: a run that reads and
// writes none loads neither it nor libsndfile, each way of reading and
// writing loads it, and a runner tree without it still runs scripts, while
// every read and write says why it cannot be done.
#include "runner_fixture.h"

namespace runner_test {
namespace {

class AudioFilePart : public Runner {
  protected:
    void SetUp() override {
        Runner::SetUp();
        test_support::Audio a;
        a.channels = 1;
        a.frames = 4;
        a.rate = 8000;
        a.samples = {0.25f, -0.25f, 0.5f, 0.0f};
        test_support::write_wav(path("in.wav"), a);
    }

    Result run_built(const std::vector<std::string> &args, const std::vector<std::string> &env) {
        return test_support::run_process(VELMOR_RUN_BUILT, args,
                                         {path("").string(), "", false, env});
    }

    // A runner tree of its own in the test's directory, with copies of the
    // built runner, the module and every host library but the part.
    fs::path tree_without_part() {
        const fs::path built_host_dir = fs::path(PLENWICK_MODULE).parent_path();
        const fs::path tree = path("tree");
        const fs::path host_dir = tree / PLENWICK_HOST_DIR;
        fs::create_directories(tree / "bin");
        fs::create_directories(host_dir);
        fs::copy_file(VELMOR_RUN_BUILT, tree / "bin" / "velmor-run");
        for (const auto &entry : fs::directory_iterator(built_host_dir))
            if (entry.path().filename() != "libVelmorAudioFileSndfile.so")
                fs::copy_file(entry.path(), host_dir / entry.path().filename());
        return tree / "bin" / "velmor-run";
    }
};

TEST_F(AudioFilePart, OnlyRunsThatReadOrWriteAudioFilesLoadLibsndfile) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        bool loads;
    } cases[] = {
        {"a bare run", {"-e", ""}, false},
        {"a buffer made and used", {"-n", "s=1:4", "-e", "new Buffer('s').poke(1, 0, 0.5)"}, false},
        {"a message other than read and write", {"-n", "s=1:4", "-e", "new Buffer('s').send('clear')"},
         false},
        {"--buffer", {"-b", "s=in.wav", "-e", ""}, true},
        {"--write", {"-n", "s=1:4", "-w", "s=out.wav", "-e", ""}, true},
        {"the message read", {"-n", "s=1:4", "-e", "new Buffer('s').send('read', 'in.wav')"}, true},
        {"the message write", {"-n", "s=1:4", "-e", "new Buffer('s').send('write', 'm.wav')"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run_built(c.args, {"LD_DEBUG=files"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("file=libsndfile.so") != std::string::npos, c.loads);
        EXPECT_EQ(r.err.find("libVelmorAudioFileSndfile.so [0];  dynamically loaded") !=
                      std::string::npos,
                  c.loads);
    }
    EXPECT_TRUE(fs::exists(path("out.wav")));
    EXPECT_TRUE(fs::exists(path("m.wav")));
}

TEST_F(AudioFilePart, WithoutThePartReadsAndWritesFailSayingWhy) {
    const fs::path runner = tree_without_part();
    const std::string why = "the audio-file library's libsndfile part cannot be loaded: " +
                            (runner.parent_path() / ".." / PLENWICK_HOST_DIR /
                             "libVelmorAudioFileSndfile.so: cannot open shared object file")
                                .string();
    auto run_tree = [&](const std::vector<std::string> &args) {
        return test_support::run_process(runner.string(), args, {path("").string(), ""});
    };

    Result r = run_tree({"-n", "s=1:4", "-e", "print(new Buffer('s').framecount())"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4\n");
    EXPECT_EQ(r.err, "");

    r = run_tree({"-b", "s=in.wav", "-e", ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read in.wav: " + why), std::string::npos) << r.err;

    r = run_tree({"-n", "s=1:4", "-w", "s=out.wav", "-e", ""});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write out.wav: " + why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("out.wav")));

    r = run_tree({"-n", "s=1:4", "-e",
                  "var b = new Buffer('s'); print(b.send('read', 'in.wav'), "
                  "b.send('write', 'm.wav'), b.framecount())"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("read: cannot read in.wav: " + why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("write: cannot write m.wav: " + why), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(path("m.wav")));
}

}  // namespace
}  // namespace runner_test
