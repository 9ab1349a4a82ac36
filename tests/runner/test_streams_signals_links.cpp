// velmor-run's standard streams when they are closed, full or broken; runs
// ended by a signal in the middle of a write; and targets that are links,
// read-only or not regular files.  Redirections and pipelines are made by
// /bin/sh, as a user's shell makes them.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "runner_fixture.h"

namespace runner_test {
namespace {

class Streams : public Runner {
  protected:
    // Runs velmor-run from /bin/sh with the shell text shell around it, in
    // which "$RUN" stands for the runner with args.
    Result run_in_shell(const std::string &shell, const std::vector<std::string> &args) const {
        std::vector<std::string> argv = {"-c", "RUN() { \"$0\" \"$@\"; }; " + shell, velmor_run()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_process("/bin/sh", argv, {path("").string(), ""});
    }
    // The names in a directory beside the runner's, sorted.
    std::vector<std::string> names_in(const std::string &dir) const {
        std::vector<std::string> list;
        for (const auto &entry : fs::directory_iterator(path(dir)))
            list.push_back(entry.path().filename().string());
        std::sort(list.begin(), list.end());
        return list;
    }
};

// Whether the test process leaves sig to its default action, so that the
// runner it starts installs its handler (a signal ignored at start stays
// ignored).
bool signal_is_default(int sig) {
    struct sigaction now;
    return sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL;
}

struct ShellCase {
    const char *what;
    std::string shell;
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

// Script output that cannot be written stops the script at the write that
// fails, where no catch or finally block sees it, or fails the run at its
// end for output that left later: status 1, one line, and nothing written.
// Help and version fail the same way.  Standard error's own failures have
// nowhere to be told and fail nothing.
TEST_F(Streams, OutputThatCannotBeWrittenFailsTheRun) {
    const std::vector<std::string> write = {"-n", "s=1:1", "-w", "s=out.wav", "-e"};
    auto with = [&](const char *code) {
        std::vector<std::string> args = write;
        args.push_back(code);
        return args;
    };
    const std::string full = "velmor-run: cannot write standard output: No space left on device";
    const ShellCase cases[] = {
        {"print into a full device", "RUN \"$@\" >/dev/full", {"-e", "print('a'); post('ran')"},
         1, "", full + "\n"},
        {"print into a full device, with a write", "RUN \"$@\" >/dev/full",
         with("print('a'); post('ran')"), 1, "", full + "; nothing written\n"},
        {"print to a closed standard output", "RUN \"$@\" >&-", with("print('a')"), 1, "",
         "velmor-run: cannot write standard output: Bad file descriptor; nothing written\n"},
        {"print in a try block", "RUN \"$@\" >/dev/full",
         with("try { print('a') } catch (e) { console.error('caught') } "
              "finally { console.error('finally') }"),
         1, "", full + "; nothing written\n"},
        {"post with no newline, flushed at the end", "RUN \"$@\" >/dev/full", with("post('a')"), 1,
         "", full + "; nothing written\n"},
        {"help", "RUN \"$@\" >/dev/full", {"--help"}, 1, "", full + "\n"},
        {"version", "RUN \"$@\" >&-", {"--version"}, 1, "",
         "velmor-run: cannot write standard output: Bad file descriptor\n"},
        {"console.error into a full device", "RUN \"$@\" 2>/dev/full",
         {"-e", "console.error('a'); post('ran')"}, 0, "ran", ""},
    };
    for (const ShellCase &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_in_shell(c.shell, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names(), std::vector<std::string>{}) << "nothing is written";
    }
}

// A write that the file system refuses part way (here `ulimit -f` with
// SIGXFSZ ignored, so that write fails with EFBIG) fails the run in every
// container: status 2, the system's reason in one line, nothing on standard
// output (no text of the library's), and the earlier file as it was.  Also
// when the encoder would drop the error (MP3, Opus, FLAC) or, for Ogg
// Vorbis, leak its state.
TEST_F(Streams, AWriteTheFileSystemRefusesFailsInEveryContainer) {
    fs::create_directory(path("tmp"));
    const std::string noise = "var b = new Buffer('s');"
                              "for (var i = 0; i < 96000; i++) b.poke(1, i, Math.sin(i * i));";
    for (const char *type : {"wav", "aiff", "caf", "w64", "au", "flac", "ogg", "opus", "mp3"}) {
        for (const std::string &target : {std::string("out.") + type, std::string("-")}) {
            SCOPED_TRACE(target + " as " + type);
            write_text("out." + std::string(type), "earlier");
            test_support::ProcessOptions options;
            options.dir = path("").string();
            options.env = {"TMPDIR=" + path("tmp").string()};
            Result r = test_support::run_process(
                "/bin/sh",
                {"-c", "ulimit -f 4; trap '' XFSZ; \"$0\" \"$@\"", velmor_run(), "-n",
                 "s=1:96000", "--type", type, "-w", "s=" + target, "-e", noise},
                options);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "velmor-run: cannot write " + target + ": File too large\n");
            EXPECT_EQ(read_text("out." + std::string(type)), "earlier");
            EXPECT_EQ(names_in("tmp"), std::vector<std::string>{});
        }
    }
}

// Standard output that cannot take audio, or a temporary directory that
// cannot take the file made first, is found before the script runs: status
// 2 and one line.  So is standard input closed for a read of it.
TEST_F(Streams, StandardStreamsForAudioAreCheckedBeforeTheScript) {
    write_text("afile", "");
    const std::vector<std::string> to_stdout = {"-n", "s=1:1", "--type", "wav", "-w", "s=-",
                                                "-e", "console.error('ran')"};
    const ShellCase cases[] = {
        {"closed", "RUN \"$@\" >&-", to_stdout, 2, "",
         "velmor-run: cannot write -: standard output is closed\n"},
        {"open for reading", "RUN \"$@\" 1</dev/null", to_stdout, 2, "",
         "velmor-run: cannot write -: standard output is not open for writing\n"},
        {"no temporary directory", "TMPDIR=none RUN \"$@\"", to_stdout, 2, "",
         "velmor-run: cannot write -: temporary directory none: No such file or directory\n"},
        {"a temporary directory that is a file", "TMPDIR=afile RUN \"$@\"", to_stdout, 2, "",
         "velmor-run: cannot write -: temporary directory afile: Not a directory\n"},
        {"standard input closed", "RUN \"$@\" <&-", {"-b", "s=-", "-e", "console.error('ran')"},
         2, "", "velmor-run: cannot read -: standard input is closed\n"},
    };
    for (const ShellCase &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_in_shell(c.shell, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A standard stream closed at start is held by /dev/null, so the runner's
// own files never take its number: with standard error closed, the notes
// and the progress bar do not end up inside the audio file.
TEST_F(Streams, FilesNeverTakeTheNumberOfAClosedStream) {
    const std::vector<std::string> args = {"--progress", "-n", "s=1:100", "--encoding", "pcm16",
                                           "-w", "s=out.wav", "-e",
                                           "new Buffer('s').poke(1, 0, 3)"};
    Result closed = run_in_shell("RUN \"$@\" 2>&-", args);
    ASSERT_EQ(closed.status, 0) << closed.err;
    const std::string written = read_text("out.wav");
    Result open = run(args);
    ASSERT_EQ(open.status, 0) << open.err;
    EXPECT_EQ(written, read_text("out.wav"));
    EXPECT_NE(open.err.find("1 sample of buffer s beyond -1..1 clipped"), std::string::npos);
}

// A broken pipe ends the runner by SIGPIPE and nothing else, as a pipeline
// expects, and only once the scratch file of standard output's audio is
// gone.  Where SIGPIPE is ignored, the failed write is an error line.
TEST_F(Streams, ABrokenPipeEndsTheRunQuietlyAndLeavesNoFile) {
    if (!signal_is_default(SIGPIPE)) GTEST_SKIP() << "SIGPIPE is not at its default here";
    fs::create_directory(path("tmp"));
    const std::vector<std::string> audio = {"-n", "s=1:1000000", "--type", "wav", "-w", "s=-",
                                            "-e", ""};
    // Bounded, so that a runner that took no notice would still end.
    const std::vector<std::string> lines = {"-e",
                                            "for (let i = 0; i < 1e6; i++) print('a line')"};
    const char *pipeline = "{ TMPDIR=tmp RUN \"$@\"; echo $? >status; } | head -c 100 >/dev/null";
    const std::string ignoring = std::string("trap '' PIPE; ") + pipeline;
    const ShellCase cases[] = {
        {"audio", pipeline, audio, 128 + SIGPIPE, "", ""},
        {"script output", pipeline, lines, 128 + SIGPIPE, "", ""},
        {"audio, SIGPIPE ignored", ignoring, audio, 2, "",
         "velmor-run: cannot write -: Broken pipe\n"},
        {"script output, SIGPIPE ignored", ignoring, lines, 1, "",
         "velmor-run: cannot write standard output: Broken pipe\n"},
    };
    for (const ShellCase &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_in_shell(c.shell, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_text("status"), std::to_string(c.status) + "\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(names_in("tmp"), std::vector<std::string>{});
    }
}

// Every signal that ends a process by default, in the middle of a write,
// removes its temporary file and ends the runner by that signal; the
// earlier file of the name is as it was.  The runner is held mid-write by a
// standard error pipe too small for its progress bar (or a standard output
// pipe nobody reads), so the signal comes while the write is under way.
// Cores are off, so that SIGQUIT, SIGXCPU and SIGXFSZ leave none behind.
TEST_F(Streams, ASignalMidWriteRemovesTheTemporaryFile) {
    fs::create_directory(path("tmp"));
    struct rlimit no_core = {0, 0}, core;
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
    struct Case {
        int sig;
        std::string target;
        const char *temporary_in;  // where its temporary file lies
    };
    std::vector<Case> cases = {{SIGTERM, "-", "tmp"}, {SIGINT, "-", "tmp"}, {SIGQUIT, "-", "tmp"}};
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                    SIGPROF, SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1})
        cases.push_back({sig, "out.wav", ""});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + " writing " + c.target);
        if (!signal_is_default(c.sig)) {
            ADD_FAILURE() << "the signal is not at its default in the test";
            continue;
        }
        write_text("out.wav", "earlier");
        test_support::ProcessOptions options;
        options.dir = path("").string();
        options.env = {"TMPDIR=" + path("tmp").string()};
        options.err_pipe_size = 4096;
        test_support::Process runner(
            velmor_run(),
            {"--progress", "-n", c.target == "-" ? "s=1:1000000" : "s=1:10000000", "--type",
             "wav", "-w", "s=" + c.target, "-e", ""},
            options);
        ASSERT_TRUE(runner.started());
        const fs::path where = path(c.temporary_in);
        bool seen = false;
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !seen && std::chrono::steady_clock::now() < until;) {
            for (const auto &entry : fs::directory_iterator(where))
                if (entry.path().filename().string()[0] == '.') seen = true;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(seen) << "no temporary file appeared";
        runner.signal(c.sig);
        Result r = runner.finish();
        EXPECT_EQ(r.status, 128 + c.sig);
        EXPECT_EQ(names(), (std::vector<std::string>{"out.wav", "tmp"}));
        EXPECT_EQ(names_in("tmp"), std::vector<std::string>{});
        EXPECT_EQ(read_text("out.wav"), "earlier");
    }
    setrlimit(RLIMIT_CORE, &core);
}

// A signal while the script runs ends the runner by it, with nothing
// written.
TEST_F(Streams, ASignalDuringTheScriptEndsTheRunByIt) {
    test_support::Process runner = start({"-n", "s=1:1", "-w", "s=out.wav", "-e",
                                          "print('running'); for (;;) {}"});
    ASSERT_TRUE(runner.started());
    ASSERT_EQ(runner.read_out_until('\n', std::chrono::seconds(30)), "running\n");
    runner.signal(SIGTERM);
    Result r = runner.finish();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names(), std::vector<std::string>{});
}

// A symbolic link is written through: the file it names (which may not
// exist yet) is replaced, its temporary file beside it, and the link stays
// a link.  The file keeps its mode.
TEST_F(Streams, WritesGoThroughSymbolicLinks) {
    fs::create_directory(path("real"));
    const mode_t mask = umask(0);
    umask(mask);
    const struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> links;  // name, what it holds
        std::string target, named;                                 // what the runner is given, the file
        bool named_exists;
    } cases[] = {
        {"relative", {{"link.wav", "real/file.wav"}}, "link.wav", "real/file.wav", true},
        {"absolute", {{"link.wav", path("real/file.wav").string()}}, "link.wav", "real/file.wav",
         true},
        {"a chain", {{"a.wav", "b.wav"}, {"b.wav", "real/file.wav"}}, "a.wav", "real/file.wav",
         true},
        {"relative to the link's directory", {{"real/link.wav", "file.wav"}}, "real/link.wav",
         "real/file.wav", true},
        {"to a file not there yet", {{"link.wav", "real/new.wav"}}, "link.wav", "real/new.wav",
         false},
        {"a picture", {{"link.png", "real/file.png"}}, "link.png", "real/file.png", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto &[name, to] : c.links) fs::create_symlink(to, path(name));
        if (c.named_exists) {
            write_text(c.named, "earlier");
            chmod(path(c.named).c_str(), 0640);
        }
        const bool plot = c.target.size() > 4 && c.target.substr(c.target.size() - 4) == ".png";
        Result r = run({"-n", "s=1:3", plot ? "--plot" : "-w", "s=" + c.target, "-e",
                        "new Buffer('s').poke(1, 0, 0.5)"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto &link : c.links) EXPECT_TRUE(fs::is_symlink(path(link.first)));
        if (plot) {
            EXPECT_EQ(read_text(c.named).substr(1, 3), "PNG");
        } else {
            Audio out;
            ASSERT_TRUE(read_audio(path(c.named), &out));
            EXPECT_EQ(out.frames, 3);
            EXPECT_EQ(out.at(0, 1), 0.5f);
        }
        struct stat st;
        ASSERT_EQ(stat(path(c.named).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.named_exists ? 0640u : 0666u & ~mask);
        for (const auto &link : c.links) fs::remove(path(link.first));
        EXPECT_EQ(names_in("real"), std::vector<std::string>{fs::path(c.named).filename()});
        fs::remove(path(c.named));
    }
}

// A target with other hard links is replaced as the one name it is: the
// write stays whole or nothing, and the other names keep the earlier data.
TEST_F(Streams, AHardLinkedTargetIsReplacedAsTheOneName) {
    write_text("out.wav", "earlier");
    fs::create_hard_link(path("out.wav"), path("other.wav"));
    Result r = run({"-n", "s=1:3", "-w", "s=out.wav", "-e", ""});
    ASSERT_EQ(r.status, 0) << r.err;
    Audio out;
    EXPECT_TRUE(read_audio(path("out.wav"), &out));
    EXPECT_EQ(read_text("other.wav"), "earlier");
    EXPECT_EQ(fs::hard_link_count(path("out.wav")), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"other.wav", "out.wav"}));
}

// Targets that cannot be written as files are refused before the script:
// directories (also behind a link and for --plot), files that are not
// regular (a pipe), links that loop.
TEST_F(Streams, TargetsThatAreNotFilesAreRefusedBeforeTheScript) {
    fs::create_directory(path("d.wav"));
    fs::create_directory(path("d.png"));
    ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0644), 0);
    fs::create_symlink("d.wav", path("to-dir.wav"));
    fs::create_symlink("loop2.wav", path("loop.wav"));
    fs::create_symlink("loop.wav", path("loop2.wav"));
    const char *ran = "post('ran')";
    const Case cases[] = {
        {"a directory", {"-n", "a=1:1", "-w", "a=d.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write d.wav: it is a directory\n"},
        {"plot: a directory", {"-n", "a=1:1", "--plot", "a=d.png", "-e", ran}, "", 2, "",
         "velmor-run: cannot plot to d.png: it is a directory\n"},
        {"a link to a directory", {"-n", "a=1:1", "-w", "a=to-dir.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write to-dir.wav: it is a directory\n"},
        {"a named pipe", {"-n", "a=1:1", "-w", "a=pipe.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write pipe.wav: it is not a regular file\n"},
        {"links in a loop", {"-n", "a=1:1", "-w", "a=loop.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write loop.wav: Too many levels of symbolic links\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expect_case(run(c.args), c);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"d.png", "d.wav", "loop.wav", "loop2.wav",
                                                  "pipe.wav", "to-dir.wav"}));
}

// A target its user could not open for writing (read-only, or behind a link)
// is refused before the script, as is a temporary directory that takes no
// files.  Root may write anything, so as root the runner is started as
// nobody.
TEST_F(Streams, ReadOnlyTargetsAreRefusedBeforeTheScript) {
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        chmod(path("").c_str(), 0777);
    }
    write_text("ro.wav", "earlier");
    write_text("ro.png", "earlier");
    chmod(path("ro.wav").c_str(), 0444);
    chmod(path("ro.png").c_str(), 0444);
    fs::create_symlink("ro.wav", path("link.wav"));
    fs::create_directory(path("locked"));
    chmod(path("locked").c_str(), 0555);
    const char *ran = "console.error('ran')";
    const Case cases[] = {
        {"read-only", {"-n", "a=1:1", "-w", "a=ro.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write ro.wav: Permission denied\n"},
        {"read-only behind a link", {"-n", "a=1:1", "-w", "a=link.wav", "-e", ran}, "", 2, "",
         "velmor-run: cannot write link.wav: Permission denied\n"},
        {"plot: read-only", {"-n", "a=1:1", "--plot", "a=ro.png", "-e", ran}, "", 2, "",
         "velmor-run: cannot plot to ro.png: Permission denied\n"},
        {"a temporary directory that takes no files",
         {"-n", "a=1:1", "--type", "wav", "-w", "a=-", "-e", ran}, "", 2, "",
         "velmor-run: cannot write -: temporary directory locked: Permission denied\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string program = velmor_run();
        std::vector<std::string> argv;
        if (!as_user.empty()) {
            program = as_user.front();
            argv.assign(as_user.begin() + 1, as_user.end());
            argv.push_back(velmor_run());
        }
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test_support::ProcessOptions options;
        options.dir = path("").string();
        options.env = {"TMPDIR=locked"};
        expect_case(test_support::run_process(program, argv, options), c);
    }
    EXPECT_EQ(read_text("ro.wav"), "earlier");
    EXPECT_EQ(read_text("ro.png"), "earlier");
}

}  // namespace
}  // namespace runner_test
