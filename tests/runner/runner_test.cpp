// End-to-end tests of velmor-run: the runner is started as a user starts it,
// in a directory of its own and with no library path from the environment,
// and judged by its standard output, standard error, exit status and the
// audio files it leaves, which libsndfile reads back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Interleaved samples and their layout, as an audio file holds them.
struct Audio {
    int channels = 0;
    int64_t frames = 0;
    int rate = 0;
    int format = 0;
    std::vector<float> samples;
    float at(int64_t frame, int channel) const { return samples[frame * channels + channel - 1]; }
};

bool read_audio(const fs::path &path, Audio *a) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    a->channels = info.channels;
    a->frames = info.frames;
    a->rate = info.samplerate;
    a->format = info.format;
    a->samples.assign(static_cast<size_t>(info.frames * info.channels), 0);
    sf_count_t got = sf_readf_float(f, a->samples.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

void write_wav(const fs::path &path, const Audio &a) {
    SF_INFO info{};
    info.channels = a.channels;
    info.samplerate = a.rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(f, a.samples.data(), a.frames), a.frames);
    sf_close(f);
}

// Each test runs the runner in a fresh directory of its own.
class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmor-run-test-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string &name) const { return dir_ / name; }
    void write_text(const std::string &name, const std::string &text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    Result run(const std::vector<std::string> &args, const char *runner = VELMOR_RUN) const;

    fs::path dir_;
};

// Reads both pipes to their end, so that neither fills up and blocks the runner.
Result Runner::run(const std::vector<std::string> &args, const char *runner) const {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (chdir(dir_.c_str()) != 0) _exit(127);
        unsetenv("LD_LIBRARY_PATH");
        std::vector<char *> argv{const_cast<char *>(runner)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(runner, argv.data());
        _exit(127);
    }
    close(out[1]), close(err[1]);
    Result r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    for (int open_pipes = 2; open_pipes > 0;) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<size_t>(n));
                continue;
            }
            close(fds[i].fd);
            fds[i].fd = -1;
            --open_pipes;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// A run and what it must give.  The script, when there is one, is written to
// script.js in the runner's directory.  An expected standard error ending in
// "*" is a prefix: the rest is libsndfile's or the loader's wording.
struct Case {
    const char *what;
    std::vector<std::string> args;
    std::string script;
    int status;
    std::string out, err;
};

void expect_case(const Result &r, const Case &c) {
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty() && c.err.back() == '*') {
        EXPECT_EQ(r.err.compare(0, c.err.size() - 1, c.err, 0, c.err.size() - 1), 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    } else {
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(Runner, ScriptsGiveTheirOutputConsoleLinesAndStatus) {
    const Case cases[] = {
        {"post: strings one space apart, nothing added",
         {"script.js"},
         "post('a', 1, 2.5, -0, null, undefined, true, [1, [2, 3]], {});\n"
         "post();\npost('|', '\\u00fc\\u266b', 'x\\0y');",
         0, "a 1 2.5 0 null undefined true 1,2,3 [object Object]| \xc3\xbc\xe2\x99\xab x\0y"s, ""},
        {"the source is UTF-8", {"script.js"}, "post('\xc3\xa9')", 0, "\xc3\xa9", ""},
        {"console lines go to standard error, one per line; the script goes on",
         {"-n", "a=1:1", "script.js"},
         "var b = new Buffer('a');\nb.poke(1, 0, 'x');\nb.poke(1, 0, true);\npost('done');", 0,
         "done",
         "js: Buffer poke method received invalid sample value\n"
         "js: Buffer poke method received invalid sample value\n"},
        {"an uncaught exception: file, line and message",
         {"script.js"}, "post('before');\n\nthrow new Error('boom');\npost('after');", 1,
         "before", "script.js:3: Error: boom\n"},
        {"a thrown value that is not an Error", {"script.js"}, "\nthrow 5;", 1, "",
         "script.js:2: uncaught exception: 5\n"},
        {"a syntax error", {"script.js"}, "post('x');\nvar = 1;", 1, "",
         "script.js:2: SyntaxError: missing variable name\n"},
        {"-e code is named -e", {"-e", "post(1 + 1); undefinedName"}, "", 1, "2",
         "-e:1: ReferenceError: undefinedName is not defined\n"},
        {"a script the module stops: its line, where it was stopped, status 1",
         {"-n", "a=1:4", "script.js"},
         "var b = new Buffer('a');\nfunction read() {\n  return b.peek(1);\n}\npost('x');\n"
         "try { read(); } catch (e) { post('caught'); }\npost('never');",
         1, "x",
         "js: buffer peek() requires at least 2 arguments (channel, index)\n"
         "script.js:3: script stopped by the module\n"},
        {"a stop in the constructor", {"-e", "post('x');\nnew Buffer();"}, "", 1, "x",
         "js: buffer requires one argument -- the name of the buffer~ to reference\n"
         "-e:2: script stopped by the module\n"},
        {"no gc() without --expose-gc", {"-e", "post(typeof gc)"}, "", 0, "undefined", ""},
        {"gc() with --expose-gc runs a collection",
         {"--expose-gc", "-n", "a=1:1", "-e",
          "for (var i = 0; i < 100; i++) new Buffer('a'); gc(); post(typeof gc)"},
         "", 0, "function", ""},
        {"--new: zero-filled buffers of the given size and rate",
         {"-n", "a=2:10", "--new", "b=1:0@44100", "--new=c=3:5@22050.5", "-nd=1:3", "script.js"},
         "var a = new Buffer('a'), b = new Buffer('b'), c = new Buffer('c');\n"
         "post([a.channelcount(), a.framecount(), a.length()],\n"
         "     [b.channelcount(), b.framecount(), b.length()],\n"
         "     [c.channelcount(), c.framecount(), c.length()], new Buffer('d').framecount(),\n"
         "     a.peek(2, 0, 10).every(function (v) { return v === 0; }));",
         0, "2,10,0.20833333333333334 1,0,0 3,5,0.22675222784063853 3 true", ""},
        {"options may follow the script", {"script.js", "-n", "a=1:3"},
         "post(new Buffer('a').framecount())", 0, "3", ""},
        {"after --, an argument is the script even when it looks like an option",
         {"--", "-script.js"}, "", 2, "",
         "velmor-run: cannot read -script.js: No such file or directory\n"},
        {"promise jobs run after the script",
         {"-e", "Promise.resolve().then(function () { post('job'); }); post('script');"}, "",
         0, "scriptjob", ""},
        {"a rejection that something handles",
         {"-e", "Promise.reject(new Error('x')).catch(function (e) { post(e.message); });"},
         "", 0, "x", ""},
        {"a rejection that nothing handles is an uncaught exception",
         {"script.js"},
         "async function main() {\n  post('main');\n  await null;\n  throw new Error('late');\n}\n"
         "main();",
         1, "main", "script.js:4: Error: late (in a promise that nothing handled)\n"},
        {"a stop inside a promise job ends the script",
         {"-n", "a=1:1", "script.js"},
         "Promise.resolve().then(function () {\n  new Buffer('a').peek();\n})"
         ".then(function () { post('never'); });",
         1, "",
         "js: buffer peek() requires at least 2 arguments (channel, index)\n"
         "script.js:2: script stopped by the module\n"},
        {"--write that fails after the script completed: status 2",
         {"-n", "a=1:1", "-w", "a=out.flac", "-e", "post('ran'); new Buffer('a').send('sr', 1e6)"},
         "", 2, "ran",
         "velmor-run: cannot write out.flac: FLAC holds rates up to 655350 Hz, the buffer's is "
         "1000000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.script.empty()) write_text("script.js", c.script);
        expect_case(run(c.args), c);
    }
}

TEST_F(Runner, BadUsageAndUnreadableFilesAreStatus2WithOneLine) {
    write_text("notamodule.so", "text");
    fs::create_directory(path("adir"));
    const Case cases[] = {
        {"", {}, "", 2, "", "velmor-run: no script given (see velmor-run --help)\n"},
        {"", {"-n", "a=1:1"}, "", 2, "", "velmor-run: no script given (see velmor-run --help)\n"},
        {"", {"-e"}, "", 2, "", "velmor-run: option -e needs a value\n"},
        {"", {"-e", "1", "--new"}, "", 2, "", "velmor-run: option --new needs a value\n"},
        {"", {"a.js", "-e", "1"}, "", 2, "", "velmor-run: more than one script given: -e 1\n"},
        {"", {"--bogus", "-e", "1"}, "", 2, "",
         "velmor-run: unknown option --bogus (see velmor-run --help)\n"},
        {"", {"--buf", "a=x.wav"}, "", 2, "",
         "velmor-run: unknown option --buf (see velmor-run --help)\n"},
        {"", {"-x"}, "", 2, "", "velmor-run: unknown option -x (see velmor-run --help)\n"},
        {"", {"--expose-gc=1", "-e", "1"}, "", 2, "",
         "velmor-run: option --expose-gc takes no value\n"},
        {"", {"--new", "a=0:10", "-e", "1"}, "", 2, "",
         "velmor-run: --new a=0:10: CHANNELS must be a whole number of at least 1\n"},
        {"", {"--new", "a=2:-1", "-e", "1"}, "", 2, "",
         "velmor-run: --new a=2:-1: FRAMES must be a whole number of at least 0\n"},
        {"", {"-n", "a2:10", "-e", "1"}, "", 2, "",
         "velmor-run: -n a2:10: expected NAME=CHANNELS:FRAMES[@RATE]\n"},
        {"", {"-n", "=2:10", "-e", "1"}, "", 2, "",
         "velmor-run: -n =2:10: expected NAME=CHANNELS:FRAMES[@RATE]\n"},
        {"", {"-n", "a=2", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2: expected NAME=CHANNELS:FRAMES[@RATE]\n"},
        {"", {"-n", "a=2@9:10", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2@9:10: expected NAME=CHANNELS:FRAMES[@RATE]\n"},
        {"", {"-n", "a=+2:10", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=+2:10: CHANNELS must be a whole number of at least 1\n"},
        {"", {"-n", "a= 2:10", "-e", "1"}, "", 2, "",
         "velmor-run: -n a= 2:10: CHANNELS must be a whole number of at least 1\n"},
        {"", {"-n", "a=2:1e3", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2:1e3: FRAMES must be a whole number of at least 0\n"},
        {"", {"-n", "a=2:10x", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2:10x: FRAMES must be a whole number of at least 0\n"},
        {"", {"-n", "a=2:", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2:: FRAMES must be a whole number of at least 0\n"},
        {"", {"-n", "a=99999999999999999999:1", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=99999999999999999999:1: CHANNELS is too large\n"},
        {"", {"-n", "a=1:9223372036854775808", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:9223372036854775808: FRAMES is too large\n"},
        {"", {"-n", "a=1:10@0", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:10@0: RATE must be a positive number\n"},
        {"", {"-n", "a=1:10@-5", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:10@-5: RATE must be a positive number\n"},
        {"", {"-n", "a=1:10@", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:10@: RATE must be a positive number\n"},
        {"", {"-n", "a=1:10@inf", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:10@inf: RATE must be a positive number\n"},
        {"", {"-n", "a=1:10@4.4e4", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:10@4.4e4: RATE must be a positive number\n"},
        {"", {"-n", "a=1:10@48000@1", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:10@48000@1: RATE must be a positive number\n"},
        {"", {"-n", "a=1:1", "-n", "a=2:2", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2:2: a buffer named a is already given\n"},
        {"", {"-n", "a=1:1", "--buffer", "a=x.wav", "-e", "1"}, "", 2, "",
         "velmor-run: --buffer a=x.wav: a buffer named a is already given\n"},
        {"", {"-b", "x.wav", "-e", "1"}, "", 2, "", "velmor-run: -b x.wav: expected NAME=FILE\n"},
        {"", {"-b", "a=", "-e", "1"}, "", 2, "", "velmor-run: -b a=: expected NAME=FILE\n"},
        {"", {"-n", "a=1:1", "-w", "a", "-e", "1"}, "", 2, "",
         "velmor-run: -w a: expected NAME=FILE\n"},
        {"", {"-w", "b=out.wav", "-e", "1"}, "", 2, "",
         "velmor-run: --write b=out.wav: no buffer named b is given with --buffer or --new\n"},
        {"", {"-m", "", "-e", "1"}, "", 2, "", "velmor-run: option -m needs a module file\n"},
        {"", {"missing.js"}, "", 2, "",
         "velmor-run: cannot read missing.js: No such file or directory\n"},
        {"", {"adir"}, "", 2, "", "velmor-run: cannot read adir: Is a directory\n"},
        {"", {"-b", "a=missing.wav", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read missing.wav: *"},
        {"", {"-b", "a=notamodule.so", "-e", "1"}, "", 2, "",
         "velmor-run: cannot read notamodule.so: *"},
        {"", {"-m", "missing.so", "-e", "1"}, "", 2, "",
         "velmor-run: cannot load module ./missing.so: *"},
        {"", {"-m", "notamodule.so", "-e", "1"}, "", 2, "",
         "velmor-run: cannot load module ./notamodule.so: *"},
        {"", {"-m", HOST_API_LIBRARY, "-e", "1"}, "", 2, "",
         "velmor-run: module "s + HOST_API_LIBRARY + " has no ext_main\n"},
        {"", {"-n", "a=4611686018427387904:4", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=4611686018427387904:4: cannot make a buffer of that size\n"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += "'" + a + "' ";
        SCOPED_TRACE(line);
        expect_case(run(c.args), c);
    }
}

TEST_F(Runner, HelpAndVersionGoToStandardOutput) {
    for (const char *help : {"-h", "--help"}) {
        Result r = run({"-n", "a=1:1", help, "--bogus"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: velmor-run [options] SCRIPT.js [ARG...]\n", 0), 0u) << r.out;
        for (const char *option :
             {"--buffer NAME=FILE", "--new NAME=CHANNELS:FRAMES[@RATE]", "--write NAME=FILE",
              "--type TYPE", "--encoding ENC", "--quality Q", "--plot NAME=FILE",
              "--module PATH", "--strict", "--progress", "-q, --quiet", "--expose-gc",
              "--version", "-e CODE [ARG...]", "scriptArgs"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        EXPECT_EQ(r.err, "");
    }
    Result r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "velmor-run "s + VELMOR_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

// What a script writes is what libsndfile reads: layout, rate and samples,
// in each format the extension picks.
TEST_F(Runner, WriteGivesFilesThatLibsndfileReadsBack) {
    const char *poke =
        "var a = new Buffer('a');\n"
        "a.poke(1, 0, [0.5, -0.25, 0.125, 1, -1]);\n"
        "a.poke(2, 0, [0.1, 0.2, -0.3, 0, 0.75]);";
    const std::vector<float> expected = {0.5f, 0.1f, -0.25f, 0.2f, 0.125f, -0.3f, 1, 0, -1, 0.75f};
    struct Format {
        const char *file;
        int type;
        float tolerance;
    } formats[] = {
        {"out.wav", SF_FORMAT_WAV, 0},   {"OUT.WAV", SF_FORMAT_WAV, 0},
        {"out.aiff", SF_FORMAT_AIFF, 0}, {"out.aif", SF_FORMAT_AIFF, 0},
        {"out.flac", SF_FORMAT_FLAC, 1.0f / (1 << 23)},
    };
    for (const Format &f : formats) {
        SCOPED_TRACE(f.file);
        Result r = run({"-n", "a=2:5@44100", "-w", "a="s + f.file, "-e", poke});
        ASSERT_EQ(r.status, 0) << r.err;
        Audio a;
        ASSERT_TRUE(read_audio(path(f.file), &a));
        EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, f.type);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.frames, 5);
        EXPECT_EQ(a.rate, 44100);
        ASSERT_EQ(a.samples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(a.samples[i], expected[i], f.tolerance) << "sample " << i;
    }
}

TEST_F(Runner, BufferLoadsAFileAndWriteCanSaveItAgain) {
    Audio in{3, 2, 22050, 0, {0.5f, -0.5f, 0.25f, 1, 0, -1}};
    write_wav(path("in.wav"), in);
    Result r = run({"--buffer", "a=in.wav", "-w", "a=copy.wav", "-w", "a=copy.flac", "-e",
                    "var a = new Buffer('a');\n"
                    "post(a.channelcount(), a.framecount(), a.length(), a.peek(3, 0, 2));\n"
                    "a.poke(2, 1, 0.75);"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3 2 0.09070294784580499 0.25,-1");
    EXPECT_EQ(r.err, "");
    const std::vector<float> expected = {0.5f, -0.5f, 0.25f, 1, 0.75f, -1};
    for (const char *copy : {"copy.wav", "copy.flac"}) {
        SCOPED_TRACE(copy);
        Audio out;
        ASSERT_TRUE(read_audio(path(copy), &out));
        EXPECT_EQ(out.channels, 3);
        EXPECT_EQ(out.rate, 22050);
        ASSERT_EQ(out.samples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)  // FLAC holds 24-bit integers
            EXPECT_NEAR(out.samples[i], expected[i], 1.0f / (1 << 23)) << "sample " << i;
    }
}

// The buffer is looked up again after the script: a script that resized it
// through its messages gets the new size, rate and samples written.
TEST_F(Runner, WriteSavesTheBufferAsTheScriptLeftIt) {
    Result r = run({"-n", "a=1:10", "-w", "a=out.wav", "-e",
                    "var a = new Buffer('a');\n"
                    "post(a.send('sizeinsamps', 3, 2), a.send('sr', 22050), a.send('bogus'));\n"
                    "a.poke(2, 2, 0.5);"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0 0 0");
    EXPECT_EQ(r.err, "buffer~ a: doesn't understand \"bogus\"\n");
    Audio out;
    ASSERT_TRUE(read_audio(path("out.wav"), &out));
    EXPECT_EQ(out.channels, 2);
    EXPECT_EQ(out.rate, 22050);
    EXPECT_EQ(out.samples, (std::vector<float>{0, 0, 0, 0, 0, 0.5f}));
}

TEST_F(Runner, WriteHappensOnlyWhenTheScriptCompleted) {
    const char *scripts[] = {"new Buffer('a').poke(1, 0, 1); throw new Error('x')",
                             "new Buffer('a').poke(1, 0, 1); new Buffer('a').peek()",
                             "Promise.reject(new Error('x'))"};
    for (const char *script : scripts) {
        SCOPED_TRACE(script);
        Result r = run({"-n", "a=1:4", "-w", "a=out.wav", "-e", script});
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// The default module is found from the runner's own location; --module takes
// a path as given, a bare file name meaning a file in this directory.
TEST_F(Runner, ModuleOption) {
    fs::create_symlink(PLENWICK_MODULE, path("plenwick.so"));
    for (const std::vector<std::string> &module :
         {std::vector<std::string>{}, {"-m", PLENWICK_MODULE}, {"--module=plenwick.so"},
          {"-mplenwick.so"}}) {
        std::vector<std::string> args = module;
        args.insert(args.end(), {"-n", "a=1:3", "-e", "post(new Buffer('a').framecount())"});
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "3");
    }
}

// Each example on a buffer of known samples: what it prints and what it
// leaves in the buffer, written out with --write.
TEST_F(Runner, Examples) {
    // Two channels of a sawtooth: peaks 0.25 and 0.125, more than two blocks.
    Audio saw{2, 10001, 48000, 0, {}};
    for (int64_t f = 0; f < saw.frames; ++f) {
        float v = static_cast<float>((f % 200) - 100) / 400;
        saw.samples.push_back(v);
        saw.samples.push_back(v / 2);
    }
    // A mono buffer of ones whose 50 ms fades take more than two blocks.
    Audio ones{1, 30000, 192000, 0, std::vector<float>(30000, 1.0f)};
    using Expect = std::function<float(const Audio &in, int64_t frame, int channel)>;
    struct Example {
        const char *script;
        const Audio *in;  // null: a new buffer of 2 channels, 96000 frames at 48000
        std::string out;
        Expect expect;  // null: the samples are left as they were
    } examples[] = {
        {"tone.js", nullptr, "tone: 440 Hz at amplitude 0.25 on 2 channel(s), 96000 frames\n",
         [](const Audio &, int64_t f, int) {
             return static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * f / 48000));
         }},
        {"analyse.js", &saw,
         "sound: 2 channel(s), 10001 frames, 208.4 ms\n"
         "channel 1: peak 0.2500, rms 0.1444\n"
         "channel 2: peak 0.1250, rms 0.0722\n",
         nullptr},
        {"normalise.js", &saw, "normalise: peak 0.2500 -> 0.9000 (gain 3.6000)\n",
         [](const Audio &in, int64_t f, int ch) {
             return static_cast<float>(in.at(f, ch) * (0.9 / 0.25));
         }},
        {"reverse.js", &saw, "reverse: 10001 frames on 2 channel(s)\n",
         [](const Audio &in, int64_t f, int ch) { return in.at(in.frames - 1 - f, ch); }},
        {"fade.js", &ones, "fade: 9600 frames in and out on 1 channel(s)\n",
         [](const Audio &in, int64_t f, int) {
             const int64_t fade = 9600;
             if (f < fade) return static_cast<float>(static_cast<double>(f) / fade);
             if (f >= in.frames - fade)
                 return static_cast<float>(static_cast<double>(in.frames - 1 - f) / fade);
             return 1.0f;
         }},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.script);
        std::vector<std::string> args = {"-w", "sound=out.wav", EXAMPLES_DIR "/"s + e.script};
        if (e.in) {
            write_wav(path("in.wav"), *e.in);
            args.insert(args.begin(), {"-b", "sound=in.wav"});
        } else {
            args.insert(args.begin(), {"-n", "sound=2:96000"});
        }
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, e.out);
        EXPECT_EQ(r.err, "");
        Audio out;
        ASSERT_TRUE(read_audio(path("out.wav"), &out));
        const Audio &in = e.in ? *e.in : out;
        ASSERT_EQ(out.frames, e.in ? in.frames : 96000);
        ASSERT_EQ(out.channels, e.in ? in.channels : 2);
        int wrong = 0;
        for (int64_t f = 0; f < out.frames && wrong < 5; ++f) {
            for (int ch = 1; ch <= out.channels; ++ch) {
                float want = e.expect ? e.expect(in, f, ch) : in.at(f, ch);
                // The tone's rate comes back from length(), within rounding.
                float tolerance = e.in ? 0 : 1e-6f;
                if (std::fabs(out.at(f, ch) - want) > tolerance) {
                    ADD_FAILURE() << "frame " << f << " channel " << ch << ": " << out.at(f, ch)
                                  << " instead of " << want;
                    ++wrong;
                }
            }
        }
    }
    Result r = run({EXAMPLES_DIR "/analyse.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, EXAMPLES_DIR "/analyse.js:6: Error: no buffer named sound: give one with "
                                  "--buffer or --new\n");
}

// The commands that the README shows and tools/demo runs, in order.
TEST_F(Runner, TheReadmeWalkthrough) {
    const std::string ex = EXAMPLES_DIR "/";
    const Case steps[] = {
        {"make a tone", {"-n", "sound=2:96000", "-w", "sound=tone.wav", ex + "tone.js"}, "", 0,
         "tone: 440 Hz at amplitude 0.25 on 2 channel(s), 96000 frames\n", ""},
        {"measure it", {"-b", "sound=tone.wav", ex + "analyse.js"}, "", 0,
         "sound: 2 channel(s), 96000 frames, 2000.0 ms\n"
         "channel 1: peak 0.2500, rms 0.1768\n"
         "channel 2: peak 0.2500, rms 0.1768\n",
         ""},
        {"normalise it",
         {"-b", "sound=tone.wav", "-w", "sound=louder.wav", ex + "normalise.js"}, "", 0,
         "normalise: peak 0.2500 -> 0.9000 (gain 3.6000)\n", ""},
        {"measure again", {"-b", "sound=louder.wav", ex + "analyse.js"}, "", 0,
         "sound: 2 channel(s), 96000 frames, 2000.0 ms\n"
         "channel 1: peak 0.9000, rms 0.6364\n"
         "channel 2: peak 0.9000, rms 0.6364\n",
         ""},
    };
    for (const Case &c : steps) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

}  // namespace
