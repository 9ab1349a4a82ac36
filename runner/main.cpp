// velmor-run: the command-line host.  It loads the module as the host does,
// makes the buffers that the options name, runs one script against them, and
// writes buffers out to audio files when the script completed.
//
// Exit status: 0 the script completed; 1 it threw, the module stopped it, or
// --strict failed it for its console lines; 2 bad usage, a file that cannot be read or written, or a module or engine
// that cannot be brought up.  Every status-2 failure is one line on standard
// error.
#include <fcntl.h>
#include <jsapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console_rules.h"
#include "embed.h"
#include "globals.h"
#include "options.h"
#include "plot.h"
#include "progress.h"
#include "report.h"
#include "velmor_audio_file.h"
#include "velmor_host.h"

namespace {

using namespace vrun;

constexpr int kCompleted = 0, kFailed = 1, kBadUsage = 2;
// What a step gives when the run goes on to the next step.
constexpr int kNext = -1;

// What the steps of a run share.
struct Run {
    int argc = 0;
    char **argv = nullptr;
    Options o;
    std::string source;       // the script's text
    std::string file = "-e";  // the name it runs under
    std::unique_ptr<vembed::Module> module;
};

// A failure of status 2: its one line on standard error.
int bad_usage(const std::string &what) {
    error_line(what);
    return kBadUsage;
}

bool read_text(const std::string &path, std::string *text, std::string *error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = "cannot read " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        text->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// The installed module lies at ../lib/velmor/plenwick.so from the runner's
// own directory, in the install tree as in the build tree.
bool installed_module(std::string *path, std::string *error) {
    std::vector<char> exe(4096);
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) {
        *error = "cannot find the runner's own location; give the module with --module";
        return false;
    }
    std::string self(exe.data(), static_cast<size_t>(n));
    *path = self.substr(0, self.rfind('/') + 1) + "../lib/velmor/plenwick.so";
    return true;
}

// The script's globals and Buffer, in the realm of global.
bool install_globals(JSContext *cx, JS::HandleObject global, const Run &run) {
    GlobalsConfig config;
    config.expose_gc = run.o.expose_gc;
    config.script_args = run.o.script_args;
    config.out = run.o.writes_stdout() ? stderr : stdout;
    if (define_globals(cx, global, config) && run.module->install(cx, global)) return true;
    JS_ClearPendingException(cx);
    return false;
}

// The line on standard error for a script that threw or was stopped.
void report_outcome(const vembed::Outcome &out, const std::string &file) {
    std::fflush(stdout);
    switch (out.kind) {
        case vembed::Outcome::Completed:
            break;
        case vembed::Outcome::Threw: {
            std::string where = out.file.empty() ? file : out.file;
            if (out.line) where += ":" + std::to_string(out.line);
            std::fprintf(stderr, "%s: %s\n", where.c_str(), out.message.c_str());
            break;
        }
        case vembed::Outcome::Stopped:
            std::fprintf(stderr, "%s: script stopped by the module\n",
                         out.where.empty() ? file.c_str() : out.where.c_str());
            break;
    }
}

// A completed run that --strict fails for the console lines it counted.
int strict_verdict(const ConsoleCount &lines) {
    if (!lines.any()) return kNext;
    error_line("--strict: " + lines.summary() + "; nothing written");
    return kFailed;
}

// Runs the script in a fresh global and realm, then its promise jobs.
int run_script(vembed::Engine &engine, const Run &run) {
    JSContext *cx = engine.cx();
    JS::RootedObject global(cx, vembed::new_global(cx));
    if (!global) return bad_usage("cannot make a global object");
    JSAutoRealm realm(cx, global);
    if (!install_globals(cx, global, run))
        return bad_usage("cannot install the script globals and Buffer");

    ConsoleCount strict_lines(strict_console_rules());
    engine.keep_console_lines(false);
    if (run.o.strict)
        engine.listen_to_console([&](const std::string &line) { strict_lines.see(line); });
    JS::RootedValue result(cx);
    vembed::Outcome out = engine.run(run.source, run.file, &result);
    engine.listen_to_console(nullptr);
    report_outcome(out, run.file);

    // What the script left goes now: collection runs the Buffer finalizers,
    // which call the host.
    engine.drop_pending();
    vembed::collect(cx);
    if (out.kind != vembed::Outcome::Completed) return kFailed;
    return strict_verdict(strict_lines);
}

// Writes buffer w as the script left it; a note of what was clipped.
bool write_buffer(const Options &o, const BufferToWrite &w, std::string *error) {
    // Looked up again: the script may have resized the buffer through its
    // messages.
    vel_buffer *b = vhost::buffer_find(w.name.c_str());
    if (!b) {
        *error = "cannot write " + w.file + ": no buffer named " + w.name + " is left";
        return false;
    }
    vhost::WriteResult result;
    if (w.file == "-") std::fflush(stdout);
    if (!vhost::buffer_write_file_as(b, w.file.c_str(), w.format, &result, error)) return false;
    if (result.clipped)
        note_line(o.quiet, w.file + ": " + plural(result.clipped, "sample", "samples") +
                               " of buffer " + w.name + " beyond -1..1 clipped");
    return true;
}

// Draws buffer p as the script left it.
bool plot_to(const BufferToPlot &p, std::string *error) {
    vel_buffer *b = vhost::buffer_find(p.name.c_str());
    if (!b) {
        *error = "cannot plot to " + p.file + ": no buffer named " + p.name + " is left";
        return false;
    }
    return plot_buffer(b, p.name, p.file, error);
}

// The steps of a run, in order.  Each gives kNext to let the run go on, or
// the status that ends it.

// The command line; help and version end the run.
int read_command_line(Run &run) {
    std::string error;
    switch (parse(run.argc, run.argv, &run.o, &error)) {
        case Parsed::Help:
            std::fputs(kUsage, stdout);
            return kCompleted;
        case Parsed::Version:
            std::printf("velmor-run %s\n", VELMOR_RUN_VERSION);
            return kCompleted;
        case Parsed::Bad:
            return bad_usage(error);
        case Parsed::Run:
            break;
    }
    return kNext;
}

// The code of -e, or the text of the script file.
int read_script(Run &run) {
    std::string error;
    if (run.o.have_code) run.source = run.o.script;
    if (run.o.have_script) {
        run.file = run.o.script;
        if (!read_text(run.o.script, &run.source, &error)) return bad_usage(error);
    }
    return kNext;
}

// The module of --module, or the installed one, loaded as the host loads it.
int load_module(Run &run) {
    std::string path = run.o.module, error;
    if (path.empty() && !installed_module(&path, &error)) return bad_usage(error);
    // A bare file name is a file in this directory, not a library to search for.
    if (path.find('/') == std::string::npos) path = "./" + path;
    vhost::console_set_echo(true);
    run.module = std::make_unique<vembed::Module>(path);
    if (!run.module->ok()) return bad_usage(run.module->error());
    return kNext;
}

// Everything about the outputs that can be checked before the script runs:
// the formats and directories of the files to write and to plot.
int check_outputs(Run &run) {
    std::string error;
    for (const BufferToWrite &w : run.o.writes)
        if (!vhost::write_check(w.file.c_str(), w.format, &error)) return bad_usage(error);
    for (const BufferToPlot &p : run.o.plots)
        if (!plot_check(p.file, &error)) return bad_usage(error);
    return kNext;
}

// The buffers of --buffer and --new, in the order given; reads show progress.
int make_buffers(Run &run) {
    if (run.o.progress || !run.o.quiet) start_progress(run.o.progress);
    std::string error;
    for (const BufferToMake &b : run.o.buffers) {
        bool made = b.file.empty()
                        ? vhost::buffer_new(b.name.c_str(), b.channels, b.frames, b.rate) !=
                              nullptr
                        : vhost::buffer_load(b.name.c_str(), b.file.c_str(), &error) != nullptr;
        if (!made)
            return bad_usage(b.file.empty() ? b.option + ": cannot make a buffer of that size"
                                            : error);
    }
    return kNext;
}

// The engine, for the script alone: it ends before the process does, since
// its finalizers call the host.
int run_in_engine(Run &run) {
    vembed::Engine engine;
    if (!engine.ok()) return bad_usage("cannot start the script engine");
    return run_script(engine, run);
}

// The files of --write, then those of --plot, from the buffers as the script
// left them.
int write_outputs(Run &run) {
    std::string error;
    for (const BufferToWrite &w : run.o.writes)
        if (!write_buffer(run.o, w, &error)) return bad_usage(error);
    for (const BufferToPlot &p : run.o.plots)
        if (!plot_to(p, &error)) return bad_usage(error);
    return kNext;
}

using Step = int (*)(Run &);
constexpr Step kSteps[] = {read_command_line, read_script,   load_module,  check_outputs,
                           make_buffers,      run_in_engine, write_outputs};

}  // namespace

int main(int argc, char **argv) {
    // Lines leave as they are ended, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Run run;
    run.argc = argc;
    run.argv = argv;
    for (Step step : kSteps)
        if (int status = step(run); status != kNext) return status;
    return kCompleted;
}
