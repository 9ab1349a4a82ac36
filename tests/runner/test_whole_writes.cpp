// That a run's files are written whole and together or not at all: a write
// the system cuts short (a file size limit, as a full disk cuts it) fails the
// run and replaces nothing; every output of a run waits until all are ready;
// what the file system would refuse after the script it refuses before; two
// names for one file not there yet are one file; and a buffer of no frames
// is written only where it reads back.
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "runner_fixture.h"

namespace runner_test {
namespace {

// A mono buffer of a sine, as an IMA ADPCM WAV file: an encoding whose
// encoder lets a failed write pass.
void write_ima(const fs::path &file, int64_t frames) {
    Audio a{1, frames, 8000, 0, std::vector<float>(static_cast<size_t>(frames))};
    for (int64_t i = 0; i < frames; ++i) a.samples[i] = 0.5f * std::sin(0.01f * i);
    write_audio(file, a, SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
}

// Cut short by a file size limit, a write fails the run with the system's
// reason and the earlier file stays: over the file it was read from, to
// standard output (its scratch file cut short: nothing reaches the stream),
// in the encoders that drop the failure, and through the "write" message,
// which then fails with its line.
TEST_F(Runner, AWriteCutShortFailsAndReplacesNothing) {
    write_ima(path("song.wav"), 48000);
    const std::string song = read_text("song.wav");
    // Noise, which no encoder makes small.
    const std::string noise =
        "var s = new Buffer('s'), a = [];"
        "for (var i = 0; i < s.framecount(); ++i) a.push(Math.random() - 0.5);"
        "for (var c = 1; c <= s.channelcount(); ++c) s.poke(c, 0, a);";
    const Case cases[] = {
        {"IMA ADPCM over its source", {"-b", "s=song.wav", "-w", "s=song.wav", "-e", ""}, "", 2,
         "", "velmor-run: cannot write song.wav: File too large\n"},
        {"standard output", {"-b", "s=song.wav", "--type", "wav", "-w", "s=-", "-e", ""}, "", 2,
         "", "velmor-run: cannot write -: File too large\n"},
        {"MP3", {"-n", "s=2:480000", "-w", "s=song.mp3", "-e", noise}, "", 2, "",
         "velmor-run: cannot write song.mp3: File too large\n"},
        {"Opus", {"-n", "s=2:96000", "-w", "s=song.opus", "-e", noise}, "", 2, "",
         "velmor-run: cannot write song.opus: File too large\n"},
        {"FLAC", {"-n", "s=2:48000", "-w", "s=song.flac", "-e", noise}, "", 2, "",
         "velmor-run: cannot write song.flac: File too large\n"},
        // (send gives 0 whatever the message did; the buffer object's
        // refusal is its line.)
        {"the write message",
         {"-b", "s=song.wav", "-e", "post(new Buffer('s').send('write', 'song.wav'))"}, "", 0,
         "0", "buffer~ s: write: cannot write song.wav: File too large\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"song.mp3", "song.opus", "song.flac"}) write_text(name, "earlier");
        expect_case(run_with_file_limit(c.args, 12288), c);
        EXPECT_TRUE(read_text("song.wav") == song);
        for (const char *name : {"song.mp3", "song.opus", "song.flac"})
            EXPECT_TRUE(read_text(name) == "earlier") << name;
        EXPECT_EQ(names(), (std::vector<std::string>{"song.flac", "song.mp3", "song.opus",
                                                      "song.wav"}));
    }
}

// All of a run's outputs take their names, or none does: a later output
// that fails (its buffer reshaped past what its format holds, a picture of
// too many channels, a file cut short) leaves the earlier ones' files as
// they were, and the line says which output failed.
TEST_F(Runner, AllOutputsOfARunOrNone) {
    const std::string tail = "; no output of the run was written\n";
    const Case cases[] = {
        {"an MP3 of 6 channels after a WAV",
         {"-n", "a=1:10", "-n", "b=1:10", "-w", "a=a.wav", "-w", "b=b.mp3", "-e",
          "new Buffer('b').send('sizeinsamps', 10, 6)"},
         "", 2, "",
         "velmor-run: cannot write b.mp3: MP3 (mp3) holds 1 or 2 channels, the buffer has 6" +
             tail},
        {"a picture of 65 channels after two files",
         {"-n", "a=1:10", "-n", "b=1:10", "-w", "a=a.wav", "-w", "b=b.mp3", "--plot", "a=p.png",
          "-e", "new Buffer('a').send('sizeinsamps', 10, 65)"},
         "", 2, "",
         "velmor-run: cannot plot to p.png: a picture takes 1 to 64 channels, the buffer has 65" +
             tail},
        {"a second file cut short",
         {"-n", "a=1:10", "-n", "b=1:100000", "-w", "a=a.wav", "-w", "b=b.wav", "-e", ""}, "", 2,
         "", "velmor-run: cannot write b.wav: File too large" + tail},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"a.wav", "b.mp3", "p.png"}) write_text(name, "earlier");
        expect_case(run_with_file_limit(c.args, 4096), c);
        for (const char *name : {"a.wav", "b.mp3", "p.png"})
            EXPECT_TRUE(read_text(name) == "earlier") << name;
        EXPECT_EQ(names(), (std::vector<std::string>{"a.wav", "b.mp3", "p.png"}));
    }
    // All ready: all replaced.
    Result r = run({"-n", "a=1:10", "-n", "b=2:10", "-w", "a=a.wav", "-w", "b=b.mp3", "--plot",
                    "a=p.png", "-e", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    Audio a, b;
    EXPECT_TRUE(read_audio(path("a.wav"), &a));
    EXPECT_TRUE(read_audio(path("b.mp3"), &b));
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(read_text("p.png").substr(1, 3), "PNG");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.wav", "b.mp3", "p.png"}));
}

// The file system is asked before the script: a target whose temporary file
// it would not take (a directory under /sys) is refused then, and a name so
// long that the temporary name's additions would pass the longest name is
// written all the same, its temporary name cut short.
TEST_F(Runner, TheFileSystemIsAskedBeforeTheScript) {
    const char *ran = "console.error('ran')";
    Result sys = run({"-n", "a=1:1", "-w", "a=/sys/kernel/x.wav", "-e", ran});
    EXPECT_EQ(sys.status, 2);
    EXPECT_EQ(sys.err.rfind("velmor-run: cannot write /sys/kernel/x.wav: ", 0), 0u) << sys.err;
    EXPECT_EQ(sys.err.find("ran"), std::string::npos) << sys.err;
    for (size_t length : {249, 250, 255}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 4, 'n') + ".wav";
        const std::string picture = std::string(length - 4, 'p') + ".png";
        write_text(name, "earlier");
        Result r = run({"-n", "a=1:3", "-w", "a=" + name, "--plot", "a=" + picture, "-e", ""});
        EXPECT_EQ(r.status, 0) << r.err;
        Audio a;
        EXPECT_TRUE(read_audio(path(name), &a));
        EXPECT_EQ(names(), (std::vector<std::string>{name, picture}));
        fs::remove(path(name));
        fs::remove(path(picture));
    }
}

// Refusals that need another user or a mount to show: another user's file
// in a sticky directory (the runner started as nobody), a file bind-mounted
// over another, a file system with no free inodes.  Only root can set these
// up; elsewhere the test is skipped.
TEST_F(Runner, TargetsThatARenameCannotReplaceAreRefusedBeforeTheScript) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make other users' files and mounts";
    const char *ran = "console.error('ran')";
    // Another user's mode-666 file in a sticky directory, written by nobody.
    if (access("/usr/bin/setpriv", X_OK) == 0) {
        chmod(path("").c_str(), 0755);
        fs::create_directory(path("sticky"));
        chmod(path("sticky").c_str(), 01777);
        for (const char *name : {"sticky/other.wav", "sticky/other.png"}) {
            write_text(name, "earlier");
            chmod(path(name).c_str(), 0666);
            ASSERT_EQ(chown(path(name).c_str(), 12345, 12345), 0);
        }
        const Case cases[] = {
            {"write", {"-n", "a=1:1", "-w", "a=sticky/other.wav", "-e", ran}, "", 2, "",
             "velmor-run: cannot write sticky/other.wav: another user's file in the sticky "
             "directory sticky cannot be replaced\n"},
            {"plot", {"-n", "a=1:1", "--plot", "a=sticky/other.png", "-e", ran}, "", 2, "",
             "velmor-run: cannot plot to sticky/other.png: another user's file in the sticky "
             "directory sticky cannot be replaced\n"},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             velmor_run()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            expect_case(test_support::run_process("/usr/bin/setpriv", argv,
                                                  {path("").string(), ""}),
                        c);
            EXPECT_EQ(read_text(c.args[3].substr(2)), "earlier");
        }
        fs::remove_all(path("sticky"));
    }
    // A file bind-mounted over another.
    write_text("source.wav", "source");
    write_text("bound.wav", "earlier");
    if (mount(path("source.wav").c_str(), path("bound.wav").c_str(), nullptr, MS_BIND,
              nullptr) == 0) {
        Case c{"bind-mounted", {"-n", "a=1:1", "-w", "a=bound.wav", "-e", ran}, "", 2, "",
               "velmor-run: cannot write bound.wav: it is a mount point, which cannot be "
               "replaced\n"};
        expect_case(run(c.args), c);
        umount(path("bound.wav").c_str());
    }
    // A file system with no free inodes: the temporary file cannot be made.
    fs::create_directory(path("full"));
    if (mount("tmpfs", path("full").c_str(), "tmpfs", 0, "size=64k,nr_inodes=2") == 0) {
        write_text("full/earlier.wav", "earlier");
        write_text("full/fills-it", "");
        Case c{"no free inodes", {"-n", "a=1:1", "-w", "a=full/earlier.wav", "-e", ran}, "", 2,
               "",
               "velmor-run: cannot write full/earlier.wav: cannot make a temporary file: No "
               "space left on device\n"};
        expect_case(run(c.args), c);
        EXPECT_EQ(read_text("full/earlier.wav"), "earlier");
        umount(path("full").c_str());
    }
}

// A link to a file not there yet and the name it holds are one file, for
// --write and --plot alike, also through a chain of links and a directory's
// link; two outputs to it are refused before the script.
TEST_F(Runner, TwoNamesForOneNewFileAreOneFile) {
    fs::create_directory(path("real"));
    fs::create_directory_symlink("real", path("dir"));
    fs::create_symlink("x.wav", path("lx.wav"));
    fs::create_symlink("lx.wav", path("llx.wav"));
    fs::create_symlink("x.png", path("lx.png"));
    fs::create_symlink("../real/y.wav", path("real/ly.wav"));
    const char *ran = "console.error('ran')";
    const Case cases[] = {
        {"a link", {"-n", "a=1:10", "-n", "b=2:20", "-w", "a=x.wav", "-w", "b=lx.wav", "-e", ran},
         "", 2, "", "velmor-run: -w b=lx.wav: the same file as -w a=x.wav (each file takes one "
                    "output)\n"},
        {"a chain", {"-n", "a=1:10", "-w", "a=llx.wav", "-w", "a=x.wav", "-e", ran}, "", 2, "",
         "velmor-run: -w a=x.wav: the same file as -w a=llx.wav (each file takes one output)\n"},
        {"a picture", {"-n", "a=1:10", "--plot", "a=x.png", "--plot", "a=lx.png", "-e", ran}, "",
         2, "",
         "velmor-run: --plot a=lx.png: the same file as --plot a=x.png (each file takes one "
         "output)\n"},
        {"through a directory's link",
         {"-n", "a=1:10", "-w", "a=dir/ly.wav", "-w", "a=real/y.wav", "-e", ran}, "", 2, "",
         "velmor-run: -w a=real/y.wav: the same file as -w a=dir/ly.wav (each file takes one "
         "output)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
    EXPECT_FALSE(fs::exists(path("x.wav")));
    EXPECT_FALSE(fs::exists(path("x.png")));
    EXPECT_FALSE(fs::exists(path("real/y.wav")));
}

// A buffer of no frames is written where the file reads back as none; in
// FLAC (whose count of 0 means an unknown length), MP3 and Opus it is
// refused, and the earlier file stays.
TEST_F(Runner, ABufferOfNoFramesIsWrittenOnlyWhereItReadsBack) {
    const char *empty = "new Buffer('s').send('sizeinsamps', 0)";
    const Case refused[] = {
        {"FLAC", {"-n", "s=1:10", "-w", "s=keep.flac", "-e", empty}, "", 2, "",
         "velmor-run: cannot write keep.flac: FLAC (pcm24) cannot hold a buffer of 0 frames\n"},
        {"MP3", {"-n", "s=1:10", "-w", "s=keep.mp3", "-e", empty}, "", 2, "",
         "velmor-run: cannot write keep.mp3: MP3 (mp3) cannot hold a buffer of 0 frames\n"},
        {"Opus", {"-n", "s=1:10", "-w", "s=keep.opus", "-e", empty}, "", 2, "",
         "velmor-run: cannot write keep.opus: Opus (opus) cannot hold a buffer of 0 frames\n"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        const std::string file = c.args[3].substr(2);
        write_text(file, "earlier");
        expect_case(run(c.args), c);
        EXPECT_EQ(read_text(file), "earlier");
        fs::remove(path(file));
    }
    for (const char *file : {"empty.wav", "empty.ogg", "empty.caf", "empty.au"}) {
        SCOPED_TRACE(file);
        Result r = run({"-n", "s=1:10", "-w", "s="s + file, "-e", empty});
        EXPECT_EQ(r.status, 0) << r.err;
        Audio a;
        EXPECT_TRUE(read_audio(path(file), &a));
        EXPECT_EQ(a.frames, 0);
    }
    EXPECT_EQ(names(),
              (std::vector<std::string>{"empty.au", "empty.caf", "empty.ogg", "empty.wav"}));
}

}  // namespace
}  // namespace runner_test
