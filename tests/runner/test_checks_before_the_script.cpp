// What velmor-run refuses before any script runs: bad usage, files it cannot
// read, modules it cannot load and targets it could not write.  Each is
// status 2 with one line, and nothing runs or is written.
#include "runner_fixture.h"

namespace runner_test {
namespace {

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

// Everything about a --write that can be known before the script runs is
// checked then: the script does not run, nothing is written, one line, 2.
TEST_F(Runner, WriteTargetsAreCheckedBeforeTheScript) {
    fs::create_directory(path("adir"));
    const char *ran = "post('ran')";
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
        EXPECT_EQ(names(), std::vector<std::string>{"adir"});
    }
}

}  // namespace
}  // namespace runner_test
