// End-to-end tests of velmor-run: the runner is started as a user starts it,
// in a directory of its own and with no library path from the environment,
// and judged by its standard output, standard error, exit status and the
// audio files it leaves, which libsndfile reads back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <cairo.h>
#include <poll.h>
#include <signal.h>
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

// What one run gave, filled by Runner::run_with_input. The status is the exit code, or 128 plus
// the signal's number when a signal ended the run. It stays -1 when the pipes could not be made
// and nothing was started, a value that no finished run gives.
struct Result {
    int status = -1;
    std::string out, err;
};

// Interleaved samples and their layout, as an audio file holds them.
struct Audio {
    int channels = 0;
    int64_t frames = 0;
    int rate = 0;
    // libsndfile's format word, container and encoding in one number. read_audio fills it in;
    // write_file takes the format as an argument and does not look here, which is why the inputs
    // built in the tests hold 0.
    int format = 0;
    std::vector<float> samples;
    // Frames count from 0 and channels from 1, as in the scripts' peek and poke. With 2 channels,
    // channel 2 of frame 3 is samples[3 * 2 + 2 - 1], index 7. Nothing checks the range, so
    // callers keep within frames and channels.
    float at(int64_t frame, int channel) const { return samples[frame * channels + channel - 1]; }
};

// Reads a whole file as floats, whatever encoding it holds. The result is false when the file does
// not open and also when fewer frames arrive than the header promises; in the second case the
// fields of a are already set, so they mean nothing without a true result.
bool read_audio(const fs::path &path, Audio *a) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    a->channels = info.channels;
    a->frames = info.frames;
    a->rate = info.samplerate;
    a->format = info.format;
    // The space has to exist before the read, which writes frames times channels floats through
    // the bare pointer: 5 frames of 2 channels take 10.
    a->samples.assign(static_cast<size_t>(info.frames * info.channels), 0);
    sf_count_t got = sf_readf_float(f, a->samples.data(), info.frames);
    sf_close(f);
    // sf_readf_float counts frames, not single samples, so its result is compared with info.frames
    // as it is.
    return got == info.frames;
}

// Writes a in the given libsndfile format, with a channel map when one is
// given.
void write_file(const fs::path &path, const Audio &a, int format,
                const std::vector<int> &map = {}) {
    // Opening for writing needs the rate, the channels and the format; the length follows from
    // what is written. An ASSERT that fails below returns from this helper alone: the failure is
    // recorded, but the calling test goes on to its next statement.
    SF_INFO info{};
    info.channels = a.channels;
    info.samplerate = a.rate;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    // The command takes the map's size in bytes, 24 for six channels with 4-byte ints, and
    // libsndfile refuses a size that does not match the channel count. A map therefore needs one
    // entry per channel, in the order of the interleaved samples.
    if (!map.empty()) {
        ASSERT_TRUE(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(map.data()),
                               static_cast<int>(map.size() * sizeof(int))));
    }
    ASSERT_EQ(sf_writef_float(f, a.samples.data(), a.frames), a.frames);
    sf_close(f);
}

// Float samples come back bit for bit and may lie beyond -1..1, so a test that loads such a file
// can compare with a tolerance of 0.
void write_wav(const fs::path &path, const Audio &a) {
    write_file(path, a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

// The channel map a file stores, or none.
std::vector<int> channel_map_of(const fs::path &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    // A file that does not open gives the same empty result as one that stores no map. A test that
    // expects no map has to show by other means that the file is readable, as ChannelLayoutIsKept
    // does with read_audio.
    if (!f) return {};
    std::vector<int> map(static_cast<size_t>(info.channels));
    bool has = sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                          static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    sf_close(f);
    return has ? map : std::vector<int>{};
}

// A FLAC file of the samples whose header then claims `frames` frames (0:
// length unknown).  The 36-bit total-samples field of STREAMINFO starts in
// the low half of the byte 13 bytes into the block, after "fLaC" and the
// block's 4-byte header.
void write_flac_claiming(const fs::path &path, const Audio &a, uint64_t frames) {
    // libsndfile first writes a complete file with the true length, and then the length field
    // alone is overwritten. The audio after the header stays intact, so a reader that goes by the
    // stream still finds all the samples.
    write_file(path, a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(8 + 13);
    // The upper four bits of this byte belong to the sample size, not to the length. They are kept
    // here and joined with the new bits below; zeroing them would change how the file's samples
    // are described.
    int high = file.get() & 0xf0;
    // The 36 bits are laid out highest first: four in this byte, then four whole bytes. A claim of
    // 140000, 0x222e0, gives low bits 0 here and then 00 02 22 e0; a claim of 2^36 - 1 gives f and
    // four times ff.
    const char field[] = {static_cast<char>(high | (frames >> 32 & 0xf)),
                          static_cast<char>(frames >> 24), static_cast<char>(frames >> 16),
                          static_cast<char>(frames >> 8), static_cast<char>(frames)};
    // The stream has one position for reading and writing, and get() moved it on by a byte. The
    // seek brings it back, and a file stream also needs one between a read and a write.
    file.seekp(8 + 13);
    file.write(field, sizeof field);
}

// Each test runs the runner in a fresh directory of its own.
class Runner : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's in the string it is given, so the pattern is a string of this
    // function's own and holds the final name afterwards. When it fails, the ASSERT here keeps the
    // body of the test from running.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmor-run-test-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir_ = pattern;
    }
    // This happens after a failed test as well, so whatever a run left has to be examined inside
    // the test; the failure messages are what remains of it.
    void TearDown() override { fs::remove_all(dir_); }

    fs::path path(const std::string &name) const { return dir_ / name; }
    void write_text(const std::string &name, const std::string &text) const {
        // The temporary stream is closed at the end of the statement, so the whole text is in the
        // file before a runner is started. Binary mode keeps bytes as they are, which
        // StandardInputAndOutput relies on to save audio through this method.
        std::ofstream(path(name), std::ios::binary) << text;
    }

    Result run(const std::vector<std::string> &args, const char *runner = VELMOR_RUN) const {
        // The empty name means /dev/null: a runner that reads standard input finds its end at once
        // instead of waiting on the terminal the tests were started from.
        return run_with_input(args, "", runner);
    }
    // With standard input read from the file input in the runner's directory
    // ("" for none).
    Result run_with_input(const std::vector<std::string> &args, const std::string &input,
                          const char *runner = VELMOR_RUN) const;
    // The names in the runner's directory.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto &e : fs::directory_iterator(dir_)) all.push_back(e.path().filename());
        // A directory is listed in no particular order; sorting lets the tests compare with a
        // written-out list.
        std::sort(all.begin(), all.end());
        return all;
    }

    fs::path dir_;
};

// Reads both pipes to their end, so that neither fills up and blocks the runner.
Result Runner::run_with_input(const std::vector<std::string> &args, const std::string &input,
                              const char *runner) const {
    // Of each pair, index 0 is the end the test reads and index 1 the end the runner writes.
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // From here to execv the code runs in the child. path(input) holds the directory already,
        // so the file is opened before the chdir below.
        int in = open(input.empty() ? "/dev/null" : path(input).c_str(), O_RDONLY);
        if (in < 0) _exit(127);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Descriptors 0, 1 and 2 are now the runner's own. The four pipe descriptors it was forked
        // with are closed, or the runner would carry them along after execv.
        close(out[0]), close(out[1]), close(err[0]), close(err[1]);
        if (chdir(dir_.c_str()) != 0) _exit(127);
        // The runner has to find its module and libraries by itself. A library path set for the
        // test program could hide that it does not.
        unsetenv("LD_LIBRARY_PATH");
        // The entries point into runner and args, which stay in place until execv replaces the
        // process. By convention the first is the program's own name, and the null pointer added
        // below ends the list.
        std::vector<char *> argv{const_cast<char *>(runner)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(runner, argv.data());
        // Reached when execv failed. _exit ends the child without flushing the stdio buffers or
        // running the exit handlers copied from the test program, which would act a second time.
        // 127 is the shell's status for a command it could not start.
        _exit(127);
    }
    // A pipe reads as ended only when no process holds its writing end any more. Were the test to
    // keep its copies open, the loop below would wait for ever after the runner had exited.
    close(out[1]), close(err[1]);
    Result r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *into[2] = {&r.out, &r.err};
    for (int open_pipes = 2; open_pipes > 0;) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // revents is also nonzero when the other side has merely closed and no data is left.
            // The read then returns 0, which leads to the close below.
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char chunk[4096];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                into[i]->append(chunk, static_cast<size_t>(n));
                continue;
            }
            close(fds[i].fd);
            // poll passes over a negative descriptor, so a pipe that has ended does not wake the
            // loop again while the other one is still open.
            fds[i].fd = -1;
            --open_pipes;
        }
    }
    int status = 0;
    // The wait comes after both pipes have ended. In the other order, a runner with more output
    // than a pipe holds would block on its write while the test blocked here.
    waitpid(pid, &status, 0);
    // The numbers follow the shell: a runner killed by SIGKILL, 9, gives 137, and one that aborts
    // with SIGABRT, 6, gives 134. A crash therefore cannot pass for the expected 0, 1 or 2.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Under a sanitizer an allocation too large to make returns null after a
    // warning of the sanitizer's own, which is not the runner's output.
    const char *warning = "Sanitizer failed to allocate";
    // Erasing moves the rest of the text, so each search starts again at the top; the loop ends
    // because each pass removes one occurrence.
    for (size_t at = r.err.find(warning); at != std::string::npos; at = r.err.find(warning)) {
        size_t start = r.err.rfind('\n', at), end = r.err.find('\n', at);
        // With no newline before the warning, its line starts at 0. With none after it, the erase
        // below runs to the end of the text; otherwise it takes the line's newline too, so that no
        // empty line is left.
        start = start == std::string::npos ? 0 : start + 1;
        r.err.erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
    }
    return r;
}

// A run and what it must give.  The script, when there is one, is written to
// script.js in the runner's directory.  An expected standard error ending in
// "*" is a prefix: the rest is libsndfile's or the loader's wording.
struct Case {
    // Names the run in the trace of a failure. The table of usage errors leaves it empty and
    // builds its trace from the arguments instead.
    const char *what;
    std::vector<std::string> args;
    std::string script;
    int status;
    std::string out, err;
};

// The checks are EXPECTs, so one bad run shows its status, output and errors together rather than
// the first difference alone.
void expect_case(const Result &r, const Case &c) {
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    if (!c.err.empty() && c.err.back() == '*') {
        // Both lengths stop short of the star. For "velmor-run: cannot read missing.wav: *" the
        // comparison covers the text up to and including the blank after the colon. An r.err
        // shorter than that compares unequal.
        EXPECT_EQ(r.err.compare(0, c.err.size() - 1, c.err, 0, c.err.size() - 1), 0) << r.err;
        // The star would also match further lines, so exactly one newline is asked for, and the
        // next check asks that it stands at the end.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    } else {
        EXPECT_EQ(r.err, c.err);
    }
}

// The table fixes what the exit status means: 0 when the script and the writes went through, 1
// when the script ended in an exception, an unhandled rejection or a stop by the module, and 2
// when the runner could not do its own part, as in the last row, where the script's output is
// there but the write failed. What was posted before a stop still has to arrive.
TEST_F(Runner, ScriptsGiveTheirOutputConsoleLinesAndStatus) {
    // The first row's expected output ends in the s suffix because it holds a zero byte, at which
    // a plain C string would end. In the --new row the lengths are milliseconds: 10 frames give
    // 0.2083, so a buffer without @RATE runs at 48000 Hz, and 5 frames at 22050.5 Hz give 0.2268.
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
        // A row without a script leaves an earlier row's script.js in the directory. Those rows
        // use -e or name another file, so it has no effect on them.
        if (!c.script.empty()) write_text("script.js", c.script);
        expect_case(run(c.args), c);
    }
}

TEST_F(Runner, BadUsageAndUnreadableFilesAreStatus2WithOneLine) {
    // A file that exists but is neither audio nor a library. The table passes it to -b and to -m,
    // which takes both past the missing-file errors to the refusals of libsndfile and of the
    // loader.
    write_text("notamodule.so", "text");
    // On Linux a directory can be opened for reading and the read is what fails, so this takes
    // another path than the missing script does.
    fs::create_directory(path("adir"));
    // The large numbers sit at the edges of 64 bits. 9223372036854775808 is 2^63, one more than a
    // signed 64-bit integer holds, so FRAMES is too large. In the last row each number fits, but
    // 2^62 channels times 4 frames is 2^64, which wraps to 0 in 64 bits: a size multiplied without
    // a check would look like an empty buffer.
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
        // The quotes show where an argument begins and ends, which matters for the empty one after
        // -m and for "a= 2:10" with its blank.
        std::string line;
        for (const std::string &a : c.args) line += "'" + a + "' ";
        SCOPED_TRACE(line);
        expect_case(run(c.args), c);
    }
}

TEST_F(Runner, HelpAndVersionGoToStandardOutput) {
    for (const char *help : {"-h", "--help"}) {
        // There is no script here, and --bogus is an error in other runs. Help still wins with
        // status 0, so what follows it is not judged.
        Result r = run({"-n", "a=1:1", help, "--bogus"});
        EXPECT_EQ(r.status, 0);
        // rfind with position 0 can match at the very start and nowhere else, which makes it a
        // test for a prefix.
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
    // VELMOR_VERSION is compiled into the test, so the test and the runner have to be built with
    // the same value.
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
    // The file interleaves what the script poked channel by channel: 0.5 and 0.1 are frame 0,
    // -0.25 and 0.2 frame 1, and so on to -1 and 0.75 in frame 4.
    const std::vector<float> expected = {0.5f, 0.1f, -0.25f, 0.2f, 0.125f, -0.3f, 1, 0, -1, 0.75f};
    struct Format {
        const char *file;
        int type;
        // WAV and AIFF are written as float here and come back exactly. FLAC gets 24-bit integers,
        // whose largest value is 1 - 1/2^23, so the sample 1 comes back one whole step lower; that
        // is the tolerance.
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
        // The container alone is compared, since the encodings differ from format to format;
        // EncodingsAndTheDefaultRule checks the full format word.
        EXPECT_EQ(a.format & SF_FORMAT_TYPEMASK, f.type);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.frames, 5);
        EXPECT_EQ(a.rate, 44100);
        // An ASSERT, because the loop below indexes a.samples by the size of expected.
        ASSERT_EQ(a.samples.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(a.samples[i], expected[i], f.tolerance) << "sample " << i;
    }
}

TEST_F(Runner, BufferLoadsAFileAndWriteCanSaveItAgain) {
    // Three channels of two frames: frame 0 is 0.5, -0.5, 0.25 and frame 1 is 1, 0, -1. So peek(3,
    // 0, 2) gives 0.25 and -1, and poke(2, 1, 0.75) changes index 1 * 3 + 1 = 4, the 0 that
    // expected replaces with 0.75.
    Audio in{3, 2, 22050, 0, {0.5f, -0.5f, 0.25f, 1, 0, -1}};
    write_wav(path("in.wav"), in);
    // Two writes of the same buffer in one run: both files have to hold the state after the
    // script, and the first write must not disturb the second.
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

// A header's length is a claim: a stream of unknown length loads whole, one
// that claims more than it holds loads what it holds, and a claim that memory
// cannot hold is refused with one line.
TEST_F(Runner, BufferLoadsWhatAFileHoldsWhateverItsHeaderClaims) {
    Audio in{2, 70000, 44100, 0, {}};  // more than one block of a read in blocks
    // Steps of 1/64 are exact in 16 bits, so the script can print the last frame without rounding.
    // Its samples are i = 139998 and 139999, which leave 30 and 31 modulo 64: -2/64 = -0.03125 and
    // -1/64 = -0.015625.
    for (int64_t i = 0; i < in.frames * 2; ++i) in.samples.push_back(float(i % 64 - 32) / 64);
    const char *script =
        "var s = new Buffer('s');\n"
        "post(s.channelcount(), s.framecount(), s.peek(1, 69999), s.peek(2, 69999));";
    // 0 means an unknown length and 140000 is twice what the file holds. Both runs have to report
    // 70000 frames and find the right samples in the last one.
    for (uint64_t claim : {uint64_t(0), uint64_t(140000)}) {
        SCOPED_TRACE(claim);
        write_flac_claiming(path("in.flac"), in, claim);
        expect_case(run({"-b", "s=in.flac", "-e", script}),
                    {"", {}, "", 0, "2 70000 -0.03125 -0.015625", ""});
    }
    // 2^36 - 1 frames of 8 channels: the most a FLAC header can claim.
    Audio octo{8, 10, 44100, 0, std::vector<float>(80, 0.5f)};
    // 2^36 frames of 8 four-byte floats come to 2^41 bytes, or 2 TiB, from a file with 10 frames
    // in it.
    write_flac_claiming(path("huge.flac"), octo, (uint64_t(1) << 36) - 1);
    Result r = run({"-b", "s=huge.flac", "-e", "post('ran')"});
    // Whether the allocation fails depends on the system, which may grant address space without
    // having the memory. In that case there is no refusal to check, and the skip leaves the test
    // before expect_case would report a failure.
    if (r.status == 0) GTEST_SKIP() << "this machine gives 2 TiB of address space";
    expect_case(r, {"", {}, "", 2, "",
                    "velmor-run: cannot read huge.flac: 68719476735 frames of 8 channels do not "
                    "fit in memory\n"});
}

// The buffer is looked up again after the script: a script that resized it
// through its messages gets the new size, rate and samples written.
TEST_F(Runner, WriteSavesTheBufferAsTheScriptLeftIt) {
    // sizeinsamps takes frames and then channels, so the buffer becomes 3 frames of 2 channels.
    // The poke at channel 2, frame 2 lands at index 2 * 2 + 1 = 5, the last sample. send gives 0
    // for the unknown message as well; the line on standard error is what tells them apart.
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
    // Three ways not to complete: an uncaught exception, a stop by the module after peek() without
    // arguments, and a rejected promise that nothing handles. The first two change the buffer
    // beforehand, and even so nothing may be written.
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
    // The link gives the module a bare name in the test's directory. The loader looks for a name
    // without a slash on its library path and not in the current directory, so the runner has to
    // turn it into a path first; the usage table expects its messages to say ./missing.so.
    fs::create_symlink(PLENWICK_MODULE, path("plenwick.so"));
    // The empty list is the default module. The others spell the option in turn with its value as
    // a separate argument, after an equals sign, and joined to the short letter.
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
        // f % 200 runs from 0 to 199, so v runs from -0.25 to 0.2475: the peak that the scripts
        // report is the negative one. The second channel at half the height shows a mix-up of
        // channels, and the odd frame count gives reverse.js a middle frame, 5000, that stays
        // where it is.
        float v = static_cast<float>((f % 200) - 100) / 400;
        saw.samples.push_back(v);
        saw.samples.push_back(v / 2);
    }
    // A mono buffer of ones whose 50 ms fades take more than two blocks.
    Audio ones{1, 30000, 192000, 0, std::vector<float>(30000, 1.0f)};
    using Expect = std::function<float(const Audio &in, int64_t frame, int channel)>;
    // One example script with its buffer, its exact output and a function that works out each
    // sample from the input, so the samples are not compared with a stored copy of what the script
    // once gave.
    struct Example {
        const char *script;
        const Audio *in;  // null: a new buffer of 2 channels, 96000 frames at 48000
        std::string out;
        Expect expect;  // null: the samples are left as they were
    } examples[] = {
        {"tone.js", nullptr, "tone: 440 Hz at amplitude 0.25 on 2 channel(s), 96000 frames\n",
         [](const Audio &, int64_t f, int) {
             // Worked out in double and rounded to float at the end. The rate is 48000 because the
             // new buffer is made without @RATE.
             return static_cast<float>(0.25 * std::sin(2 * M_PI * 440 * f / 48000));
         }},
        {"analyse.js", &saw,
         "sound: 2 channel(s), 10001 frames, 208.4 ms\n"
         "channel 1: peak 0.2500, rms 0.1444\n"
         "channel 2: peak 0.1250, rms 0.0722\n",
         nullptr},
        {"normalise.js", &saw, "normalise: peak 0.2500 -> 0.9000 (gain 3.6000)\n",
         [](const Audio &in, int64_t f, int ch) {
             // 0.9 / 0.25 is the gain of 3.6 that the script prints. Examples with an input are
             // compared with a tolerance of 0, so the product is formed in double and then
             // rounded; a float gain could differ in the last bit.
             return static_cast<float>(in.at(f, ch) * (0.9 / 0.25));
         }},
        {"reverse.js", &saw, "reverse: 10001 frames on 2 channel(s)\n",
         [](const Audio &in, int64_t f, int ch) { return in.at(in.frames - 1 - f, ch); }},
        {"fade.js", &ones, "fade: 9600 frames in and out on 1 channel(s)\n",
         [](const Audio &in, int64_t f, int) {
             const int64_t fade = 9600;
             // 50 ms at 192000 Hz are 9600 frames. Frame 0 is 0 and frame 9600 the first full 1.
             // On the way out, frame 20400 is 9599/9600 and the last one, 29999, is 0 again.
             if (f < fade) return static_cast<float>(static_cast<double>(f) / fade);
             if (f >= in.frames - fade)
                 return static_cast<float>(static_cast<double>(in.frames - 1 - f) / fade);
             return 1.0f;
         }},
    };
    for (const Example &e : examples) {
        SCOPED_TRACE(e.script);
        std::vector<std::string> args = {"-w", "sound=out.wav", EXAMPLES_DIR "/"s + e.script};
        // The option that makes the buffer is put in front of the --write and the script, so the
        // rest of the command line is the same for both kinds of example.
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
        // A new buffer has no input file. The reference then binds to out so that it refers to
        // something, and the function for tone.js ignores that argument. An example without an
        // input therefore needs an expect function: without one, out would be compared with
        // itself.
        const Audio &in = e.in ? *e.in : out;
        ASSERT_EQ(out.frames, e.in ? in.frames : 96000);
        ASSERT_EQ(out.channels, e.in ? in.channels : 2);
        // Stops the scan soon after a handful of differences, since a wrong gain would otherwise
        // report thousands of samples.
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
    // The optional arguments of normalise.js (a target peak) and fade.js (a
    // fade length in milliseconds), and arguments they refuse.
    write_wav(path("in.wav"), saw);
    // At 48000 Hz, 10 ms are 480 frames; 1000 ms would be 48000, more than the sound has, so the
    // fade is cut to half of 10001, rounded down to 5000. The "--" keeps -5 from being read as an
    // option. The expected errors contain line numbers of the example scripts, so a line added
    // near the top of one changes these strings.
    const Case with_args[] = {
        {"normalise to 0.5", {"-b", "sound=in.wav", EXAMPLES_DIR "/normalise.js", "0.5"}, "", 0,
         "normalise: peak 0.2500 -> 0.5000 (gain 2.0000)\n", ""},
        {"a fade of 10 ms", {"-b", "sound=in.wav", EXAMPLES_DIR "/fade.js", "10"}, "", 0,
         "fade: 480 frames in and out on 2 channel(s)\n", ""},
        {"a fade longer than half the buffer",
         {"-b", "sound=in.wav", EXAMPLES_DIR "/fade.js", "1000"}, "", 0,
         "fade: 5000 frames in and out on 2 channel(s)\n", ""},
        {"a peak that is not a number",
         {"-b", "sound=in.wav", EXAMPLES_DIR "/normalise.js", "loud"}, "", 1, "",
         EXAMPLES_DIR "/normalise.js:9: Error: normalise: PEAK must be a number above 0, not "
                      "\"loud\"\n"},
        {"a negative fade, after --",
         {"-b", "sound=in.wav", EXAMPLES_DIR "/fade.js", "--", "-5"}, "", 1, "",
         EXAMPLES_DIR "/fade.js:9: Error: fade: MS must be a number of 0 or more, not \"-5\"\n"},
    };
    for (const Case &c : with_args) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
    // No buffer is given at all, and the example itself has to say so: the error comes from the
    // script, with status 1, and not from the runner with status 2.
    Result r = run({EXAMPLES_DIR "/analyse.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, EXAMPLES_DIR "/analyse.js:6: Error: no buffer named sound: give one with "
                                  "--buffer or --new\n");
}

// The commands that the README shows and tools/demo runs, in order.
TEST_F(Runner, TheReadmeWalkthrough) {
    const std::string ex = EXAMPLES_DIR "/";
    // The steps share one directory and depend on their order: the first writes tone.wav, the next
    // two load it, and the last loads the louder.wav of the third. The numbers follow from a sine:
    // 96000 frames at 48000 Hz are 2000 ms, and the rms is the peak over the root of 2, 0.1768 for
    // 0.25 and 0.6364 for 0.9.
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


// Script arguments: whatever follows the script (or -e CODE) from its first
// argument on, or after "--", is scriptArgs; options before it stay options.
TEST_F(Runner, ScriptArguments) {
    // The script prints its arguments as JSON, which keeps their boundaries visible, and then the
    // size of buffer a. The size shows whether an -n was taken by the runner or passed on to the
    // script.
    write_text("show.js", "post(JSON.stringify(scriptArgs), new Buffer('a').framecount())");
    // In "show.js -n a=1:3 x" the option comes before the first argument and still makes the
    // buffer, hence 3. After x, the same kind of option goes to the script. A "--" that ends the
    // options is dropped, but one after the first argument is an argument like the others and
    // stays in the list. An empty argument is kept too, as the two bars in "a.js||" show.
    const Case cases[] = {
        {"none", {"-n", "a=1:2", "show.js"}, "", 0, "[] 2", ""},
        {"after the script", {"-n", "a=1:2", "show.js", "x", "-n", "b=1:1", "--", "-e"}, "", 0,
         "[\"x\",\"-n\",\"b=1:1\",\"--\",\"-e\"] 2", ""},
        {"options between the script and its first argument",
         {"show.js", "-n", "a=1:3", "x"}, "", 0, "[\"x\"] 3", ""},
        {"after --", {"-n", "a=1:2", "show.js", "--", "-n", "a=1:5"}, "", 0,
         "[\"-n\",\"a=1:5\"] 2", ""},
        {"-- before the script", {"-n", "a=1:2", "--", "show.js", "-q"}, "", 0, "[\"-q\"] 2", ""},
        {"with -e", {"-n", "a=1:2", "-e", "post(scriptArgs.join('|'))", "a.js", "", "\xc3\xa9"}, "",
         0, "a.js||\xc3\xa9", ""},
        {"a second -e is still a second script", {"show.js", "-e", "1"}, "", 2, "",
         "velmor-run: more than one script given: -e 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
}

// print and console.log give a line on standard output, console.error and
// console.warn one on standard error, in the order the script made them.
TEST_F(Runner, PrintAndConsole) {
    Result r = run({"-n", "a=1:1", "-e",
                    "print('a', 1); console.log('b'); post('c'); console.error('d', [1, 2]);\n"
                    "console.warn('e'); console.info(); new Buffer('a').send('bogus'); print();"});
    EXPECT_EQ(r.status, 0);
    // post adds no newline, so the c is ended by the empty line of console.info(), which goes to
    // standard output as well; the last newline is that of print().
    EXPECT_EQ(r.out, "a 1\nb\nc\n\n");
    // The buffer's own message takes its place after the script's two lines, so both kinds of line
    // share one order on standard error.
    EXPECT_EQ(r.err, "d 1,2\ne\nbuffer~ a: doesn't understand \"bogus\"\n");
}

// A line reaches a pipe when it is posted, not when the runner ends: here
// the script never ends, and the test stops it once the line arrived.
TEST_F(Runner, OutputLinesLeaveThroughAPipeAsTheyArePosted) {
    // post sends the newline that the script wrote and print adds its own; both ways have to get
    // through while the script is still looping.
    for (const char *code : {"post('first\\n'); for (;;) {}", "print('first'); for (;;) {}"}) {
        SCOPED_TRACE(code);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        // run_with_input reads until the runner ends, which this one does not do, so the test
        // starts the process itself and reads up to the first newline.
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            close(out[0]), close(out[1]);
            execl(VELMOR_RUN, VELMOR_RUN, "-e", code, static_cast<char *>(nullptr));
            _exit(127);
        }
        // With the test's copy closed, a runner that dies early ends the pipe and the loop stops
        // at once, instead of waiting for the full timeout.
        close(out[1]);
        pollfd fd = {out[0], POLLIN, 0};
        std::string got;
        // Generous: the line is expected within moments of the start.
        while (got.find('\n') == std::string::npos && poll(&fd, 1, 30000) > 0) {
            char chunk[256];
            ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<size_t>(n));
        }
        // The script does not end by itself. The kill has to come before the wait, which would
        // otherwise not return.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out[0]);
        EXPECT_EQ(got, "first\n");
    }
}

// Integer encodings clip what lies beyond -1..1 (NaN as 0) and say how much
// of which buffer; -q keeps that quiet.  Read back, the rest matches to
// within half a step.
TEST_F(Runner, IntegerEncodingsClipAndSaySo) {
    // Three of the six samples count as clipped: 1.0000001, which as a float is the next one above
    // 1, then -3, and the NaN. They come back as 1, -1 and 0; the other three must be left alone.
    const char *poke = "new Buffer('s').poke(1, 0, [1.0000001, -3, NaN, 0.5, -0.25, 0.3])";
    struct Write {
        std::string file, encoding;
        // The distance between neighbouring values of the encoding, used as the tolerance. A full
        // step is needed because 1 itself cannot be stored: the largest pcm8 value is 127/128,
        // exactly one step below it.
        float step;
    } writes[] = {{"v.flac", "", 1.0f / (1 << 23)},
                  {"v16.wav", "pcm16", 1.0f / (1 << 15)},
                  {"v8.aiff", "pcm8", 1.0f / (1 << 7)}};
    for (const Write &w : writes) {
        SCOPED_TRACE(w.file);
        // The quiet run repeats the same write over the same file. The message has to go while the
        // samples are clipped just as before.
        for (bool quiet : {false, true}) {
            std::vector<std::string> args = {"-n", "s=1:6"};
            if (quiet) args.push_back("-q");
            if (!w.encoding.empty()) args.insert(args.end(), {"--encoding", w.encoding});
            args.insert(args.end(), {"-w", "s=" + w.file, "-e", poke});
            Result r = run(args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, quiet ? "" : "velmor-run: " + w.file +
                                              ": 3 samples of buffer s beyond -1..1 clipped\n");
            Audio a;
            ASSERT_TRUE(read_audio(path(w.file), &a));
            const float want[] = {1, -1, 0, 0.5f, -0.25f, 0.3f};
            ASSERT_EQ(a.samples.size(), 6u);
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.samples[i], want[i], w.step) << i;
        }
    }
    Result r = run({"-n", "s=1:2", "-w", "s=f.wav", "-e", poke});
    EXPECT_EQ(r.err, "") << "float keeps what lies beyond -1..1";
}

// Each encoding, chosen per write, and the default rule: the encoding of the
// file the buffer came from where the container holds it, else float (FLAC:
// 24-bit, Ogg: Vorbis).
TEST_F(Runner, EncodingsAndTheDefaultRule) {
    Audio in{2, 4800, 48000, 0, {}};
    // 0.5 * sin(0.01 * f) on channel 1 and twice that frequency on channel 2. The script for new
    // buffers below computes the same formula with channels from 1, and its files are compared
    // with in, so the two have to change together.
    for (int64_t f = 0; f < in.frames; ++f)
        for (int ch = 0; ch < 2; ++ch)
            in.samples.push_back(static_cast<float>(0.5 * std::sin(0.01 * f * (ch + 1))));
    // The same sound in four files, each with another encoding, so that the default rule has
    // different sources to follow.
    write_file(path("in16.wav"), in, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_file(path("in8.wav"), in, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
    write_file(path("inf.flac"), in, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_wav(path("infloat.wav"), in);
    // Local to this test and hiding the outer Case: these rows are judged by the file they write
    // and not by what they print.
    struct Case {
        std::vector<std::string> args;  // what precedes -w
        std::string from, to;           // from: a file to load, "" for --new
        int format;
        float tolerance;  // to the input's samples; < 0: lossy, only the size is checked
    } cases[] = {
        {{}, "", "n.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {{}, "", "n.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0},
        {{}, "", "n.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
        {{}, "in16.wav", "k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
        {{}, "in16.wav", "k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
        {{}, "in16.wav", "k.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
        {{}, "in8.wav", "k8.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 0},
        {{}, "inf.flac", "k.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 0},
        {{}, "infloat.wav", "k.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0f / (1 << 23)},
        {{}, "in16.wav", "k.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1},
        {{"--encoding", "pcm24"}, "in16.wav", "e24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0},
        {{"--encoding", "pcm32"}, "", "e32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32,
         1.0f / (1 << 24)},
        {{"--encoding", "double"}, "in16.wav", "ed.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
        {{"--encoding", "float"}, "in16.wav", "ef.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
        {{"--encoding", "pcm16"}, "", "e16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         1.0f / (1 << 15)},
        {{"--encoding", "pcm8"}, "", "e8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1.0f / (1 << 7)},
        {{"--type", "wav"}, "", "typed.raw", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {{"--quality", "0.2"}, "", "q.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1},
        {{"--encoding", "opus", "--quality", "1"}, "", "q.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS,
         -1},
        {{"--type", "opus"}, "", "t.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to);
        std::vector<std::string> args;
        if (c.from.empty()) {
            // A new buffer gets the input's samples from the script.
            args = {"-n", "s=2:4800", "-e",
                    "var s = new Buffer('s');\n"
                    "for (var ch = 1; ch <= 2; ch++) {\n"
                    "  var a = [];\n"
                    "  for (var f = 0; f < 4800; f++) a.push(0.5 * Math.sin(0.01 * f * ch));\n"
                    "  s.poke(ch, 0, a);\n"
                    "}"};
        } else {
            // The script 1 does nothing, so what is written is what was loaded.
            args = {"-b", "s=" + c.from, "-e", "1"};
        }
        // Format options apply to a --write that comes after them, so they are put in front of -w.
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-w", "s=" + c.to});
        Result r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Audio out, ref;
        ASSERT_TRUE(read_audio(path(c.to), &out));
        // The whole word is compared, container and encoding together, and a failure also shows it
        // in hexadecimal, where the two parts can be told apart.
        EXPECT_EQ(out.format, c.format) << std::hex << out.format;
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, 48000);
        if (c.tolerance < 0) {
            // A lossy encoder promises neither the samples nor the exact length, so a count near
            // 4800 frames is enough.
            EXPECT_NEAR(static_cast<double>(out.frames), 4800, 1000);
            continue;
        }
        // Against the input as the source file holds it.
        if (c.from.empty()) {
            ref = in;
        } else {
            // in16.wav and in8.wav were already rounded when they were made. Comparing with the
            // file as it reads back, and not with in, is what lets a copy in the same or a finer
            // encoding be held to a tolerance of 0.
            ASSERT_TRUE(read_audio(path(c.from), &ref));
        }
        ASSERT_EQ(out.samples.size(), ref.samples.size());
        int wrong = 0;
        // The comma expression at the end of the message adds one to wrong and prints an empty
        // string, so the scan stops after five differences. The extra 1e-7f allows for float
        // rounding where the row's tolerance is 0.
        for (size_t i = 0; i < ref.samples.size() && wrong < 5; ++i)
            if (std::fabs(out.samples[i] - ref.samples[i]) > c.tolerance + 1e-7f)
                ADD_FAILURE() << "sample " << i << ": " << out.samples[i] << " for "
                              << ref.samples[i] << (++wrong, "");
    }
}

// Everything about a --write that can be known before the script runs is
// checked then: the script does not run, nothing is written, one line, 2.
TEST_F(Runner, WriteTargetsAreCheckedBeforeTheScript) {
    // A target that exists and is a directory. Its name has no extension, so the row that uses it
    // names the type; without that, the missing extension would be reported instead.
    fs::create_directory(path("adir"));
    // Each row expects an empty standard output, which is how the test sees that the script did
    // not run.
    const char *ran = "post('ran')";
    // The order of the arguments matters: --type, --encoding and --quality shape the writes after
    // them, so the row with --encoding behind its -w is an error and not a late setting. The two
    // rows with standard input and output hold that each can serve one file in a run.
    const Case cases[] = {
        {"unknown extension", {"-n", "a=1:1", "-w", "a=out.xyz", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.xyz: unknown extension .xyz (known types: wav, aiff, caf, "
         "w64, rf64, flac, ogg, opus, au, mp3)\n"},
        {"no extension", {"-n", "a=1:1", "-w", "a=out", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out: the name has no extension (known types: wav, aiff, caf, "
         "w64, rf64, flac, ogg, opus, au, mp3)\n"},
        {"missing directory", {"-n", "a=1:1", "-w", "a=no/out.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write no/out.wav: no directory no\n"},
        {"a directory, typed", {"-n", "a=1:1", "--type", "wav", "-w", "a=adir", "-e", ran}, "", 2,
         "", "velmor-run: cannot write adir: it is a directory\n"},
        {"encoding the container does not hold",
         {"-n", "a=1:1", "--encoding", "float", "-w", "a=o.flac", "-e", ran}, "", 2, "",
         "velmor-run: cannot write o.flac: FLAC holds pcm8, pcm16, pcm24, not float\n"},
        {"unknown encoding", {"-n", "a=1:1", "--encoding", "pcm12", "-w", "a=o.wav", "-e", ran},
         "", 2, "", "velmor-run: cannot write o.wav: unknown encoding pcm12\n"},
        {"unknown type", {"-n", "a=1:1", "--type", "wave", "-w", "a=o.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write o.wav: unknown type wave (known: wav, aiff, caf, w64, rf64, "
         "flac, ogg, opus, au, mp3)\n"},
        {"quality of a lossless encoding",
         {"-n", "a=1:1", "--quality", "0.5", "-w", "a=o.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write o.wav: a quality applies to vorbis, opus and mp3 only\n"},
        {"quality out of range", {"-n", "a=1:1", "--quality", "1.5", "-w", "a=o.ogg", "-e", ran},
         "", 2, "", "velmor-run: --quality 1.5: Q must be a number from 0 to 1\n"},
        {"format options with no --write after them",
         {"-n", "a=1:1", "-w", "a=o.wav", "--encoding", "pcm16", "-e", ran}, "", 2, "",
         "velmor-run: --encoding pcm16: no --write follows it\n"},
        {"standard output with no type", {"-n", "a=1:1", "-w", "a=-", "-e", ran}, "", 2, "",
         "velmor-run: cannot write -: standard output needs its type named (one of wav, aiff, "
         "caf, w64, rf64, flac, ogg, opus, au, mp3)\n"},
        {"two writes to standard output",
         {"-n", "a=1:1", "--type", "wav", "-w", "a=-", "--type", "au", "-w", "a=-", "-e", ran}, "",
         2, "", "velmor-run: -w a=-: only one --write can go to standard output\n"},
        {"two buffers from standard input", {"-b", "a=-", "-b", "b=-", "-e", ran}, "", 2, "",
         "velmor-run: -b b=-: only one --buffer can read standard input\n"},
        {"plot: not .png or .svg", {"-n", "a=1:1", "--plot", "a=p.jpg", "-e", ran}, "", 2, "",
         "velmor-run: cannot plot to p.jpg: the name must end in .png or .svg\n"},
        {"plot: missing directory", {"-n", "a=1:1", "--plot", "a=no/p.png", "-e", ran}, "", 2, "",
         "velmor-run: cannot plot to no/p.png: no directory no\n"},
        {"plot: no such buffer", {"-n", "a=1:1", "--plot", "b=p.png", "-e", ran}, "", 2, "",
         "velmor-run: --plot b=p.png: no buffer named b is given with --buffer or --new\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        // The directory made above is still alone, so neither a target nor a temporary file was
        // created before the refusal.
        EXPECT_EQ(names(), std::vector<std::string>{"adir"});
    }
}

// A write that fails after the script (the buffer no longer fits the
// format) leaves the earlier file of that name as it was, and no partial or
// temporary file.
TEST_F(Runner, AFailedWriteLeavesTheEarlierFileAndNoOther) {
    // The first two rows start with a buffer that FLAC can hold and make it unfit by a message
    // from the script, which no check before the run could foresee. The last row leaves the
    // wording to libsndfile.
    const Case cases[] = {
        {"9 channels to FLAC",
         {"-n", "s=1:10", "-w", "s=out.flac", "-e", "new Buffer('s').send('sizeinsamps', 10, 9)"},
         "", 2, "", "velmor-run: cannot write out.flac: FLAC holds at most 8 channels, the buffer "
                    "has 9\n"},
        {"a rate FLAC does not hold",
         {"-n", "s=1:10", "-w", "s=out.flac", "-e", "new Buffer('s').send('sr', 1000000)"}, "", 2,
         "", "velmor-run: cannot write out.flac: FLAC holds rates up to 655350 Hz, the buffer's "
             "is 1000000\n"},
        {"3 channels to MP3",
         {"-n", "s=3:10", "-w", "s=out.mp3", "-e", "1"}, "", 2, "",
         "velmor-run: cannot write out.mp3: MP3 mp3 cannot hold 3 channels at 48000 Hz\n"},
        {"a rate Opus does not take",
         {"-n", "s=1:10@44100", "-w", "s=out.opus", "-e", "1"}, "", 2, "",
         "velmor-run: cannot write out.opus: *"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // args[3] is the value of -w, and substr(2) drops its "s=", so "s=out.flac" gives
        // out.flac. New rows have to keep -w as their second option and a buffer name of one
        // letter.
        std::string file = c.args[3].substr(2);
        write_text(file, "earlier");
        expect_case(run(c.args), c);
        std::ifstream in(path(file));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "earlier");
        // The target alone remains, which shows that no partly written or temporary file stayed
        // beside it.
        EXPECT_EQ(names(), std::vector<std::string>{file});
        // The next row expects its own file and no other in the directory.
        fs::remove(path(file));
    }
    // A write that succeeds replaces the file and keeps its mode.
    write_text("out.wav", "earlier");
    // Readable and writable by the owner alone, which is not what a new file gets under the usual
    // umask. A replacement that did not take over the mode would show in the check below.
    fs::permissions(path("out.wav"), fs::perms::owner_read | fs::perms::owner_write);
    Result r = run({"-n", "s=1:10", "-w", "s=out.wav", "-e", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    Audio a;
    EXPECT_TRUE(read_audio(path("out.wav"), &a));
    EXPECT_EQ(fs::status(path("out.wav")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names(), std::vector<std::string>{"out.wav"});
}

// Standard input as a buffer's file, standard output as a write's (the type
// then named): the audio goes through whole, and what the script prints goes
// to standard error while standard output carries audio.
TEST_F(Runner, StandardInputAndOutput) {
    // Frame 0 is 0.5 and -0.5. The script pokes 0.75 into channel 1 of frame 0, so index 0 alone
    // differs in want below.
    Audio in{2, 3, 44100, 0, {0.5f, -0.5f, 0.25f, 1, 0, -1}};
    write_wav(path("in.wav"), in);
    const char *script = "print(new Buffer('a').framecount()); new Buffer('a').poke(1, 0, 0.75)";
    for (const char *type : {"wav", "flac", "au", "caf"}) {
        SCOPED_TRACE(type);
        Result r = run_with_input({"-b", "a=-", "--type", type, "-w", "a=-", "-e", script}, "in.wav");
        ASSERT_EQ(r.status, 0) << r.err;
        // The 3 is what the script prints. Had it gone to standard output, it would have landed
        // among the bytes of the audio file.
        EXPECT_EQ(r.err, "3\n");
        // libsndfile is given a file to read, so the captured bytes are saved first; std::string
        // keeps zero bytes among them. The extension says nothing of the type, which is recognised
        // from the content.
        write_text("out.bin", r.out);
        Audio out;
        ASSERT_TRUE(read_audio(path("out.bin"), &out));
        EXPECT_EQ(out.channels, 2);
        EXPECT_EQ(out.rate, 44100);
        const std::vector<float> want = {0.75f, -0.5f, 0.25f, 1, 0, -1};
        // The tolerance in the loop below is one 24-bit step, needed for FLAC, where the sample 1
        // comes back just under 1.
        ASSERT_EQ(out.samples.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(out.samples[i], want[i], 1.0f / (1 << 23)) << i;
    }
    // Without a write to standard output, the script's lines stay there.
    Result r = run_with_input({"-b", "a=-", "-e", script}, "in.wav");
    // The same script without -w: its line is on standard output again.
    EXPECT_EQ(r.out, "3\n");
    write_text("junk.txt", "not audio");
    r = run_with_input({"-b", "a=-", "-e", "1"}, "junk.txt");
    EXPECT_EQ(r.status, 2);
    // What follows the prefix is libsndfile's wording, so the beginning alone is compared.
    EXPECT_EQ(r.err.rfind("velmor-run: cannot read -: ", 0), 0u) << r.err;
}

// --strict: a console line of a buffer object (a refused message, such as a
// read that failed) makes the run end with status 1 and nothing written.
TEST_F(Runner, StrictFailsTheRunOnAnyBufferObjectLine) {
    // A read that fails gives 0 and leaves the buffer as it was, hence "0 2" in the first two
    // rows. The script itself sees no exception, which is why the run can otherwise end with
    // status 0.
    const char *failed_read =
        "var a = new Buffer('a'); post(a.send('read', 'missing.wav'), a.framecount())";
    // What counts is who speaks: lines that start with "buffer~" are a buffer object's, while the
    // module's "js:" line leaves the status at 0. The expected texts also fix the singular for one
    // line and the plural for two.
    const Case cases[] = {
        {"without --strict the read only posts", {"-n", "a=1:2", "-w", "a=o.wav", "-e", failed_read},
         "", 0, "0 2", "buffer~ a: read: cannot read missing.wav: *"},
        {"with --strict",
         {"--strict", "-n", "a=1:2", "-w", "a=o.wav", "-e", failed_read}, "", 1, "0 2",
         "buffer~ a: read: cannot read missing.wav: System error : No such file or directory.\n"
         "velmor-run: --strict: 1 console line of a buffer object; nothing written\n"},
        {"two lines",
         {"--strict", "-n", "a=1:2", "-e",
          "var a = new Buffer('a'); a.send('bogus'); a.send('sr', -1)"},
         "", 1, "",
         "buffer~ a: doesn't understand \"bogus\"\n"
         "buffer~ a: sr: RATE must be a number above 0, not -1\n"
         "velmor-run: --strict: 2 console lines of a buffer object; nothing written\n"},
        {"the module's own lines do not count",
         {"--strict", "-n", "a=1:2", "-e", "new Buffer('a').poke(1, 0, 'x')"}, "", 0, "",
         "js: Buffer poke method received invalid sample value\n"},
        {"a clean run", {"--strict", "-n", "a=1:2", "-w", "a=o.wav", "-e", "1"}, "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A file from an earlier row would make the check below see a write that this row did not
        // make. Removing a file that is not there is no error.
        fs::remove(path("o.wav"));
        expect_case(run(c.args), c);
        bool writes = std::find(c.args.begin(), c.args.end(), "-w") != c.args.end();
        // The file must exist exactly when the row asks for it and the run ends with 0. This
        // covers both directions: a strict failure writes nothing, and a clean strict run still
        // writes.
        EXPECT_EQ(fs::exists(path("o.wav")), writes && c.status == 0);
    }
}

// --progress draws a bar per read and write on standard error (here not a
// terminal); without it nothing of a bar reaches a pipe.
TEST_F(Runner, ProgressOnlyWhenAsked) {
    write_wav(path("in.wav"), Audio{1, 200000, 48000, 0, std::vector<float>(200000, 0.1f)});
    std::vector<std::string> args = {"-b", "s=in.wav", "-w", "s=out.flac", "-e", "1"};
    // First without the option: standard error is a pipe here, and it has to stay empty.
    Result r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    args.insert(args.begin(), "--progress");
    for (bool quiet : {false, true}) {
        if (quiet) args.insert(args.begin(), "-q");  // --progress still wins
        r = run(args);
        EXPECT_EQ(r.status, 0);
        // One line per file, redrawn with carriage returns, ending at 100%.
        std::vector<std::string> lines;
        // Cuts the text at its newlines. Each turn takes the piece from at up to the next newline
        // and goes on behind it.
        for (size_t at = 0, nl; (nl = r.err.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(r.err.substr(at, nl - at));
        // One line for the file read and one for the file written, in that order, which the loop
        // below relies on for its wording.
        ASSERT_EQ(lines.size(), 2u) << r.err;
        for (size_t i = 0; i < 2; ++i) {
            const std::string what = i == 0 ? "reading in.wav" : "writing out.flac";
            // The finished state of the bar: a carriage return to go back to the start of the
            // line, 30 full cells and 100%.
            const std::string end = "\rvelmor-run: " + what + " [" + std::string(30, '#') + "] 100%";
            // The size is asserted before the subtraction below, which would wrap around for a
            // shorter line.
            ASSERT_GE(lines[i].size(), end.size()) << lines[i];
            EXPECT_EQ(lines[i].substr(lines[i].size() - end.size()), end);
            EXPECT_EQ(lines[i].rfind("\rvelmor-run: " + what + " [", 0), 0u) << lines[i];
            // One carriage return begins each drawing, so two mean that the bar was drawn at least
            // once before its final state. The 200000 frames give it room to move.
            EXPECT_GE(std::count(lines[i].begin(), lines[i].end(), '\r'), 2) << "redrawn";
        }
    }
}

// The layout of a loaded file's channels goes with the buffer to a container
// that stores one (WAV, then as WAVEX; CAF; AIFF; RF64), and is dropped
// where none is stored or when the script changed the channel count.
TEST_F(Runner, ChannelLayoutIsKept) {
    const std::vector<int> five_one = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                       SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    Audio in{6, 100, 48000, 0, std::vector<float>(600, 0.25f)};
    // Written as WAVEX, the form of WAV whose header has a place for the channel layout.
    write_file(path("in.wav"), in, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, five_one);
    // Checks the premise: if the input did not carry the map, the comparisons after the run would
    // prove nothing.
    ASSERT_EQ(channel_map_of(path("in.wav")), five_one);
    Result r = run({"-b", "s=in.wav", "-w", "s=o.wav", "-w", "s=o.caf", "-w", "s=o.aiff", "-w",
                    "s=o.rf64", "-w", "s=o.flac", "-e", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *kept : {"o.wav", "o.caf", "o.aiff", "o.rf64"})
        EXPECT_EQ(channel_map_of(path(kept)), five_one) << kept;
    Audio a;
    ASSERT_TRUE(read_audio(path("o.wav"), &a));
    // The target was named .wav, yet it becomes WAVEX because there is a layout to store. The
    // 16-bit encoding still follows the source.
    EXPECT_EQ(a.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
    ASSERT_TRUE(read_audio(path("o.flac"), &a));
    // For FLAC the six channels have to arrive; whether a layout is stored there is not checked.
    EXPECT_EQ(a.channels, 6);
    // The message makes the buffer 100 frames of 2 channels, which the six entries of the map no
    // longer describe. The layout is dropped, and the file below goes back to plain WAV in the
    // source's 16 bits.
    r = run({"-b", "s=in.wav", "-w", "s=two.wav", "-e", "new Buffer('s').send('samps', 100, 2)"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(channel_map_of(path("two.wav")), std::vector<int>{});
    ASSERT_TRUE(read_audio(path("two.wav"), &a));
    EXPECT_EQ(a.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

// --plot draws the buffer after the script: a picture of the expected size,
// one lane per channel, with the waveform's colour in it.
TEST_F(Runner, PlotDrawsTheWaveform) {
    // Two buffers in one run: tone.js fills sound, which is plotted as PNG and as SVG, and leaves
    // quiet at its initial zeros, which gives the picture of silence.
    Result r = run({"-n", "sound=2:48000", "--plot", "sound=wave.png", "--plot", "sound=wave.svg",
                    "-n", "quiet=1:10", "--plot", "quiet=silent.png", EXAMPLES_DIR "/tone.js"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Pixels of the waveform's blue, lane by lane: a tone at 0.25 covers part
    // of the middle quarter of each lane over all its width; silence a line.
    auto blue_per_lane = [&](const char *file, int lanes) {
        std::vector<int> blue(lanes);
        cairo_surface_t *png = cairo_image_surface_create_from_png(path(file).c_str());
        EXPECT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS) << file;
        // The lambda returns a value, so an ASSERT cannot be used in it. The zero counts it
        // returns here also fail the lower bounds of the callers.
        if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) return blue;
        EXPECT_EQ(cairo_image_surface_get_width(png), 1200) << file;
        // The height is 34 pixels above the lanes, 172 per lane, less the gap of 12 after the last
        // one, and 40 below: 406 for two lanes and 234 for one. The loop below uses the same 34
        // and 172, so a change of the layout has to be made in both places.
        EXPECT_EQ(cairo_image_surface_get_height(png), 34 + lanes * 172 - 12 + 40) << file;
        // cairo asks for a flush before the pixels of a surface are read directly.
        cairo_surface_flush(png);
        const unsigned char *data = cairo_image_surface_get_data(png);
        const int stride = cairo_image_surface_get_stride(png);
        // A lane is 160 rows high, the rest of its 172 being the gap: lane 0 covers rows 34 to 193
        // and lane 1 rows 206 to 365. Rows are reached through the stride, which may be more than
        // 4 bytes times the width.
        for (int lane = 0; lane < lanes; ++lane)
            for (int y = 34 + lane * 172; y < 34 + lane * 172 + 160; ++y)
                for (int x = 0; x < 1200; ++x) {
                    uint32_t px = *reinterpret_cast<const uint32_t *>(data + y * stride + 4 * x);
                    int r = (px >> 16) & 0xff, b = px & 0xff;
                    // In white, grey and black the red and blue values are equal, so background,
                    // text and grid of those colours do not count; a clear surplus of blue does.
                    if (b - r > 80) ++blue[lane];
                }
        cairo_surface_destroy(png);
        return blue;
    };
    for (int blue : blue_per_lane("wave.png", 2)) {
        // A lane of 160 rows spans -1..1, so a tone at 0.25 reaches over 40 of them. Over some
        // 1100 columns that is at most 1100 * 40 pixels, and the lower bound of 10 rows a column
        // leaves room for gaps between the strokes.
        EXPECT_GT(blue, 1100 * 10);
        EXPECT_LT(blue, 1100 * 40);
    }
    for (int blue : blue_per_lane("silent.png", 1)) {
        // Silence is a thin line: nearly the whole width, but on average fewer than three rows
        // thick.
        EXPECT_GT(blue, 1000);
        EXPECT_LT(blue, 1200 * 3);
    }
    std::ifstream svg(path("wave.svg"));
    std::string text((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<svg"), std::string::npos);
    EXPECT_NE(text.find("width=\"1200\""), std::string::npos);
    // The SVG is not rendered here. Its length is a rough sign that it holds a drawn waveform and
    // not an empty frame.
    EXPECT_GT(text.size(), 10000u);
    EXPECT_EQ(names(), (std::vector<std::string>{"silent.png", "wave.png", "wave.svg"}));
}

}  // namespace
