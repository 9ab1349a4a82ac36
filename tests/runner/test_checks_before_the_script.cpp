// What velmor-run refuses before any script runs: bad usage, files it cannot
// read, modules it cannot load and targets it could not write.  Each is
// status 2 with one line, and nothing runs or is written.
#include "runner_fixture.h"

namespace runner_test {
namespace {

// Drives velmor-run through tables of command lines, each paired with the status, output and error
// line it must give. Each test first puts the files or directories its table names into the test's
// directory, then hands every row to run and compares the result through expect_case. In the
// write-target and buffer-limit tests the script posts "ran", so an early start would show on
// standard output, and the directory is listed after each refusal to catch stray files. Two loops
// expect success instead: they pin the values just inside the rules, so a check that grew too
// strict would fail as well.
const char kNoScript[] =
    "velmor-run: no script given: name a script file, or give -e CODE (-e \"\" runs none, to "
    "load, write or plot buffers alone)\n";

// The rows move from option syntax through buffer sizes and names to files and modules. Nearly all
// carry a script of their own, because without one the run would end with kNoScript's text instead
// of the error under test.
TEST_F(Runner, BadUsageAndUnreadableFilesAreStatus2WithOneLine) {
    // Exists and can be read, but is neither audio nor a shared library. The same file therefore
    // serves the -b row and the -m row, reaching the point where contents are judged, which
    // missing.wav and missing.so do not.
    write_text("notamodule.so", "text");
    // Given as the script, a directory must fail with "Is a directory" and not count as an empty
    // script, although opening one for reading can succeed on POSIX systems and only the read then
    // fails.
    fs::create_directory(path("adir"));
    // The large numbers probe different limits. 9223372036854775808 is 2^63, one more than a
    // signed 64-bit count holds, and 99999999999999999s at 48000 Hz comes to about 4.8e21 frames.
    // 4611686018427387904 channels is 2^62, which parses, but times 4 frames it is 2^64 and would
    // wrap to 0 in 64 bits, so the size must be refused without trusting the product. Syntax
    // errors echo the option as typed, -n or --new, while a write to an unknown buffer is reported
    // as --write even when -w was given. Bare module names are reported with "./" in front.
    const Case cases[] = {
        {"", {}, "", 2, "", kNoScript},
        {"", {"-n", "a=1:1", "--plot", "a=a.png"}, "", 2, "", kNoScript},
        {"", {"-e"}, "", 2, "", "velmor-run: option -e needs a value\n"},
        {"", {"-e", "1", "--new"}, "", 2, "", "velmor-run: option --new needs a value\n"},
        {"", {"a.js", "-e", "1"}, "", 2, "", "velmor-run: more than one script given: -e 1\n"},
        {"", {"--bogus", "-e", "1"}, "", 2, "",
         "velmor-run: unknown option --bogus (see velmor-run --help)\n"},
        {"", {"--buf", "a=x.wav"}, "", 2, "",
         "velmor-run: unknown option --buf (see velmor-run --help)\n"},
        {"", {"-x"}, "", 2, "", "velmor-run: unknown option -x (see velmor-run --help)\n"},
        // After the script, an unknown option may be an argument meant for it.
        {"", {"-n", "sound=1:1", "gain.js", "-6"}, "", 2, "",
         "velmor-run: unknown option -6; an argument for the script that begins with \"-\" goes "
         "after \"--\", which ends velmor-run's options: gain.js -- -6\n"},
        {"", {"-e", "1", "--bogus"}, "", 2, "",
         "velmor-run: unknown option --bogus; an argument for the script that begins with \"-\" "
         "goes after \"--\", which ends velmor-run's options: -e CODE -- --bogus\n"},
        {"", {"--expose-gc=1", "-e", "1"}, "", 2, "",
         "velmor-run: option --expose-gc takes no value\n"},
        {"", {"--new", "a=0:10", "-e", "1"}, "", 2, "",
         "velmor-run: --new a=0:10: CHANNELS must be a whole number of at least 1\n"},
        {"", {"--new", "a=2:-1", "-e", "1"}, "", 2, "",
         "velmor-run: --new a=2:-1: "
         "FRAMES must be a whole number of at least 0, or a duration such as 1.5s or 250ms\n"},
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
         "velmor-run: -n a=2:1e3: "
         "FRAMES must be a whole number of at least 0, or a duration such as 1.5s or 250ms\n"},
        {"", {"-n", "a=2:10x", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2:10x: "
         "FRAMES must be a whole number of at least 0, or a duration such as 1.5s or 250ms\n"},
        {"", {"-n", "a=2:", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=2:: "
         "FRAMES must be a whole number of at least 0, or a duration such as 1.5s or 250ms\n"},
        {"", {"-n", "a=99999999999999999999:1", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=99999999999999999999:1: CHANNELS is too large\n"},
        {"", {"-n", "a=1:9223372036854775808", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:9223372036854775808: FRAMES is too large\n"},
        {"", {"-n", "a=1:99999999999999999s", "-e", "1"}, "", 2, "",
         "velmor-run: -n a=1:99999999999999999s: FRAMES is too large\n"},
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
        // These rows have no description, so the trace is built from the arguments. The quotes
        // make empty arguments and inner blanks visible: the row with a blank before its channel
        // count shows as '-n' 'a= 2:10' '-e' '1'.
        std::string line;
        for (const std::string &a : c.args) line += "'" + a + "' ";
        SCOPED_TRACE(line);
        expect_case(run(c.args), c);
    }
}

// --new's FRAMES is a count, or a duration in seconds or milliseconds at the
// buffer's rate, rounded to the nearest frame; anything else is refused.
TEST_F(Runner, NewTakesFramesOrADuration) {
    // Sizes without @RATE count at 48000 Hz, so 3s is 144000 frames and 250ms is 12000. At 44100
    // Hz, 1ms is 44.1 frames and gives 44. At 1000 Hz, 0.5ms is exactly half a frame and goes up
    // to 1, while 0.4ms goes down to 0, which is a valid empty buffer. A rate below 1 works too:
    // 10s at 0.5 Hz is 5 frames. The frames are kept as text because they are compared with what
    // the script prints.
    const struct {
        const char *size;
        const char *frames;
    } taken[] = {
        {"2:3s", "144000"},          {"2:250ms", "12000"},   {"1:1.5s@44100", "66150"},
        {"1:1ms@44100", "44"},       {"1:0.5ms@1000", "1"},  {"1:0.4ms@1000", "0"},
        {"1:0s", "0"},               {"1:96000", "96000"},   {"1:0.001s@8000", "8"},
        {"1:10s@0.5", "5"},
    };
    for (const auto &t : taken) {
        SCOPED_TRACE(t.size);
        // The script asks the buffer itself for its length, so the test sees the size that was
        // really made and not just that the option was accepted.
        Result r = run({"-n", "a=" + std::string(t.size), "-e",
                        "print(new Buffer('a').framecount())"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(t.frames) + "\n");
    }
    // A duration needs digits on both sides of its point, at most one point, no sign, exponent or
    // blank, and exactly s or ms in lower case. The last entry, 1.5 with no unit, is refused
    // because a plain count must be whole. The channel count is a valid 2 throughout, so only
    // FRAMES can be at fault.
    for (const char *size : {"2:s", "2:ms", "2:.5s", "2:1.s", "2:1.5.5s", "2:-1s", "2:1e3s",
                             "2:1 s", "2:3S", "2:3sec", "2:3m", "2:1.5"}) {
        SCOPED_TRACE(size);
        // Used both as the argument and in the expected line, so the message must repeat the value
        // exactly, blanks included.
        const std::string value = "a=" + std::string(size);
        // The run has already been made when the Case is built, so its description and arguments
        // stay empty and only the status, output and error line matter.
        expect_case(run({"-n", value, "-e", "1"}),
                    Case{"", {}, "", 2, "",
                         "velmor-run: -n " + value +
                             ": FRAMES must be a whole number of at least 0, or a duration such "
                             "as 1.5s or 250ms\n"});
    }
}

// Everything about a --write that can be known before the script runs is
// checked then: the script does not run, nothing is written, one line, 2.
TEST_F(Runner, WriteTargetsAreCheckedBeforeTheScript) {
    // The target of the row that writes to a directory. That row also names --type wav, because
    // adir has no extension and would otherwise be refused for that before anyone noticed it is a
    // directory.
    fs::create_directory(path("adir"));
    // Leaves a mark on standard output if it ever runs. The rows expect empty output, so a check
    // made only after the script would fail here even if its error line were right.
    const char *ran = "post('ran')";
    // Each row breaks one rule and keeps the others. Format options belong to the --write that
    // comes after them, so --encoding placed behind the only -w is an error, and the row with two
    // writes to standard output gives each its own --type so that only the sharing is wrong.
    // Quality is tested twice: 0.5 is in range but WAV takes none, and 1.5 is out of range
    // although Vorbis would take a quality.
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
        // Checked after every row and not once at the end, so the trace names the row that left
        // something behind. It also shows that a missing directory such as "no" is not created on
        // the way to refusing it.
        EXPECT_EQ(names(), std::vector<std::string>{"adir"});
    }
}

// What a file can hold is checked against the buffers as --buffer and --new
// make them, before the script runs: the limits of the container and its
// encoding, in the runner's own words, naming the file, the container, the
// encoding and the limit.  (A buffer the script reshapes is checked again
// before its write.)
TEST_F(Runner, BuffersThatTheirFileCannotHoldAreRefusedBeforeTheScript) {
    // Six channels of 4 frames need 24 samples. The rate, 48000 Hz, is one that MP3 takes, so the
    // channel count alone must cause the refusal.
    write_wav(path("six.wav"), Audio{6, 4, 48000, 0, std::vector<float>(24, 0.25f)});
    // 44100 Hz is a rate MP3 holds and Opus does not, which makes the Opus row fail on the rate of
    // a loaded file, not of one made by --new.
    write_wav(path("cd.wav"), Audio{1, 4, 44100, 0, std::vector<float>(4, 0.25f)});
    const char *ran = "post('ran')";
    // Several rows sit one past a limit: 9 channels for FLAC, 256 for Vorbis, 1025 for CAF. The
    // encoding in brackets is the one the write would use, so rows without --encoding also pin the
    // defaults: pcm24 for FLAC, vorbis for Ogg, float for CAF. A rate is rounded before it is
    // checked and reported, so 44099.5 appears as 44100. In the last row out.wav could hold the
    // six channels, yet it must not appear, since all writes are checked before the first is made.
    const Case cases[] = {
        {"6 channels to MP3", {"-b", "a=six.wav", "-w", "a=out.mp3", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.mp3: MP3 (mp3) holds 1 or 2 channels, the buffer has 6\n"},
        {"a rate that MP3 does not take", {"-n", "a=1:4@96000", "-w", "a=out.mp3", "-e", ran}, "",
         2, "",
         "velmor-run: cannot write out.mp3: MP3 (mp3) holds rates of 8000, 11025, 12000, 16000, "
         "22050, 24000, 32000, 44100 or 48000 Hz, the buffer's is 96000 Hz\n"},
        {"a file at 44100 Hz to Opus", {"-b", "a=cd.wav", "-w", "a=out.opus", "-e", ran}, "", 2,
         "",
         "velmor-run: cannot write out.opus: Opus (opus) holds rates of 8000, 12000, 16000, "
         "24000 or 48000 Hz, the buffer's is 44100 Hz\n"},
        {"opus in Ogg, rounded rate",
         {"-n", "a=1:4@44099.5", "--encoding", "opus", "-w", "a=out.ogg", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.ogg: Ogg (opus) holds rates of 8000, 12000, 16000, 24000 "
         "or 48000 Hz, the buffer's is 44100 Hz\n"},
        {"9 channels to FLAC", {"-n", "a=9:4", "-w", "a=out.flac", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.flac: FLAC (pcm24) holds at most 8 channels, the buffer "
         "has 9\n"},
        {"a rate FLAC does not hold",
         {"-n", "a=1:4@700000", "--encoding", "pcm16", "-w", "a=out.flac", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.flac: FLAC (pcm16) holds rates up to 655350 Hz, the "
         "buffer's is 700000 Hz\n"},
        {"256 channels to Vorbis", {"-n", "a=256:1", "-w", "a=out.ogg", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.ogg: Ogg (vorbis) holds at most 255 channels, the buffer "
         "has 256\n"},
        {"more channels than any file holds", {"-n", "a=1025:1", "-w", "a=out.caf", "-e", ran},
         "", 2, "",
         "velmor-run: cannot write out.caf: CAF (float) holds at most 1024 channels, the buffer "
         "has 1025\n"},
        {"an encoding that the container does not take",
         {"-n", "a=1:4", "--encoding", "mp3", "-w", "a=out.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.wav: WAV holds pcm8, pcm16, pcm24, pcm32, float, double, "
         "not mp3\n"},
        {"the second of two writes", {"-b", "a=six.wav", "-w", "a=out.wav", "-w", "a=out.mp3",
         "-e", ran}, "", 2, "",
         "velmor-run: cannot write out.mp3: MP3 (mp3) holds 1 or 2 channels, the buffer has 6\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
        // Only the two input files may remain. The extra parentheses keep the preprocessor from
        // splitting the macro's arguments at the comma inside the braces; the one-name list in the
        // test before needs none.
        EXPECT_EQ(names(), (std::vector<std::string>{"cd.wav", "six.wav"}));
    }
    // Within the limits, the same buffers are written.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-n", "a=2:4@44100", "-w", "a=out.mp3"},
          {"-n", "a=8:4@655350", "-w", "a=out.flac"},
          {"-n", "a=255:4", "-w", "a=out.ogg"},
          {"-n", "a=1:4@24000", "-w", "a=out.opus"}}) {
        // The lists in the loop can only be read, so the script is added to a copy.
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-e", ran});
        // Relies on the fixed layout of the lists above: index 1 is the buffer's size and index 3
        // the write target.
        SCOPED_TRACE(args[1] + " " + args[3]);
        // These buffers sit at or inside the limits refused above: FLAC at 8 channels and 655350
        // Hz together, Vorbis at 255 channels, MP3 at 2 channels, Opus at 24000 Hz. A new limit
        // should get a row on both sides.
        Result r = run(all);
        EXPECT_EQ(r.status, 0) << r.err;
        // post adds no newline, unlike print, so the output is the bare word. It also proves that
        // the script can run, without which the empty outputs above would mean little.
        EXPECT_EQ(r.out, "ran");
        // Dropping two characters removes "a=", so "a=out.mp3" becomes "out.mp3"; a longer buffer
        // name would need a different offset. Each run has its own file name, so a file from an
        // earlier run cannot satisfy this check.
        EXPECT_TRUE(fs::exists(path(args[3].substr(2))));
    }
}

}  // namespace
}  // namespace runner_test
