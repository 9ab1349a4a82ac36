// velmor-run: the command-line host.  It loads the module as the host does,
// makes the buffers that the options name, runs one script against them, and
// writes buffers out to audio files when the script completed.
//
// Exit status: 0 the script completed; 1 it threw, the module stopped it,
// --strict failed it for its console lines or the runner's notes, or standard
// output could not be written; 2 bad usage, a file that cannot be read or written, or a module or engine
// that cannot be brought up.  Every status-2 failure is one line on standard
// error.  SIGINT, SIGTERM, SIGHUP and SIGPIPE end it by that signal once the
// temporary files of writes under way are removed (streams.h).
#include <jsapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console_rules.h"
#include "embed.h"
#include "globals.h"
#include "heap_limit.h"
#include "names.h"
#include "option_table.h"
#include "options.h"
#include "plot.h"
#include "progress.h"
#include "report.h"
#include "streams.h"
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
    // The files of --preload with their text, run before the script.
    std::vector<std::pair<std::string, std::string>> preloads;
    std::unique_ptr<vembed::Module> module;
    ConsoleCount strict_lines{strict_console_rules()};  // counted under --strict
    bool completed = false;                              // the script ran to its end
};

// A failure of status 2: its one line on standard error.
int bad_usage(const std::string &what) {
    error_line(what);
    return kBadUsage;
}

bool read_text(const std::string &path, std::string *text, std::string *error) {
    if (read_whole(path, text)) return true;
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
}

// The runner's own folder, ending in '/'; false if it cannot be found.
bool own_folder(std::string *folder) {
    std::vector<char> exe(4096);
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return false;
    std::string self(exe.data(), static_cast<size_t>(n));
    *folder = self.substr(0, self.rfind('/') + 1);
    return true;
}

// The installed module lies at ../lib/velmor/plenwick.so from the runner's
// own directory, in the install tree as in the build tree.
bool installed_module(std::string *path, std::string *error) {
    std::string folder;
    if (!own_folder(&folder)) {
        *error = "cannot find the runner's own location; give the module with --module";
        return false;
    }
    *path = folder + "../lib/velmor/plenwick.so";
    return true;
}

// The example scripts lie at ../share/plenwick/examples from the runner, in
// the install tree as in the build tree.
std::string examples_folder() {
    std::string folder;
    if (!own_folder(&folder)) return "share/plenwick/examples of the install prefix";
    return std::filesystem::path(folder + "../share/plenwick/examples").lexically_normal();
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

// "4 GiB", "12 MiB", "1536 KiB" when the size is a whole number of them
// (KiB only below 64 MiB), else "about N MiB".
std::string heap_size(uint64_t bytes) {
    constexpr uint64_t KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;
    if (bytes % GiB == 0) return std::to_string(bytes / GiB) + " GiB";
    if (bytes % MiB == 0) return std::to_string(bytes / MiB) + " MiB";
    if (bytes % KiB == 0 && bytes < 64 * MiB) return std::to_string(bytes / KiB) + " KiB";
    return "about " + std::to_string((bytes + MiB / 2) / MiB) + " MiB";
}

// The lines on standard error for a script that threw or was stopped: where
// and what, then the frames of the stack where it was thrown, indented.
void report_outcome(const vembed::Outcome &out, const std::string &file, uint64_t max_heap) {
    std::fflush(stdout);
    switch (out.kind) {
        case vembed::Outcome::Completed:
            break;
        case vembed::Outcome::Threw: {
            std::string where = out.file.empty() ? file : out.file;
            if (out.line) where += ":" + std::to_string(out.line);
            std::string what = out.message;
            // The heap's whole limit counts only memory the engine keeps for
            // itself; a limit of 4 GiB less one byte is shown as 4 GiB.
            if (out.out_of_memory)
                what += " (the script heap is limited to " +
                        heap_size(max_heap == vembed::kMaxHeapCeiling ? max_heap + 1 : max_heap) +
                        "; --max-heap sets the limit)";
            std::string frames;
            for (const std::string &frame : out.stack)
                frames += "  " + vhost::console_escape(frame) + "\n";
            // One line for the message and one a frame, whatever they hold.
            std::fprintf(stderr, "%s: %s\n%s", vhost::console_escape(where).c_str(),
                         vhost::console_escape(what).c_str(), frames.c_str());
            break;
        }
        case vembed::Outcome::Stopped:
            std::fprintf(stderr, "%s: script stopped by the module\n",
                         vhost::console_escape(out.where.empty() ? file : out.where).c_str());
            break;
    }
}

// Runs the script in a fresh global and realm, then its promise jobs.
int run_script(vembed::Engine &engine, Run &run) {
    JSContext *cx = engine.cx();
    JS::RootedObject global(cx, vembed::new_global(cx));
    if (!global) return bad_usage("cannot make a global object");
    JSAutoRealm realm(cx, global);
    if (!install_globals(cx, global, run))
        return bad_usage("cannot install the script globals and Buffer");

    engine.keep_console_lines(false);
    if (run.o.strict)
        engine.listen_to_console([&](const std::string &line) { run.strict_lines.see(line); });
    JS::RootedValue result(cx);
    vembed::Outcome out;
    const std::string *running = &run.file;  // for an outcome that names no file
    for (const auto &[file, text] : run.preloads) {
        running = &file;
        out = engine.run(text, file, &result);
        if (out.kind != vembed::Outcome::Completed) break;
    }
    if (out.kind == vembed::Outcome::Completed) {
        running = &run.file;
        out = engine.run(run.source, run.file, &result);
    }
    engine.listen_to_console(nullptr);
    // Before report_outcome's flush, which would take the reason of a
    // failure to write what is left.  Output that could not be written
    // stopped the script (or was the last of it): its one line is the
    // runner's, said below.
    std::string lost;
    const bool written = script_output_written(&lost);
    if (written || out.kind == vembed::Outcome::Threw)
        report_outcome(out, *running, engine.max_heap_bytes());

    // What the script left goes now: collection runs the Buffer finalizers,
    // which call the host.
    engine.drop_pending();
    vembed::collect(cx);
    run.completed = out.kind == vembed::Outcome::Completed;
    if (!written && out.kind != vembed::Outcome::Threw) {
        const bool outputs = !run.o.writes.empty() || !run.o.plots.empty();
        error_line(lost + (outputs ? "; nothing written" : ""));
        return kFailed;
    }
    return kNext;
}

// Writes buffer w as the script left it; a note of what was clipped, and of a
// --dither that the encoding the default rule gave did not take.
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
    if (w.format.dither && !result.dithered)
        note_line(o.quiet, w.file + ": not dithered: written in an encoding other than 8- or "
                                    "16-bit PCM");
    return true;
}

// How --plot-size and --plot-db draw every picture.
PlotStyle plot_style(const Options &o) {
    PlotStyle style;
    style.width = o.plot_width;
    style.height = o.plot_height;
    style.db = o.plot_db;
    return style;
}

// The file that --buffer loaded into the buffer of that name, "" for --new.
std::string source_of(const Options &o, const std::string &name) {
    for (const BufferToMake &b : o.buffers)
        if (b.name == name) return b.file;
    return "";
}

// Draws buffer p as the script left it.
bool plot_to(const Options &o, const BufferToPlot &p, std::string *error) {
    vel_buffer *b = vhost::buffer_find(p.name.c_str());
    if (!b) {
        *error = "cannot plot to " + p.file + ": no buffer named " + p.name + " is left";
        return false;
    }
    return plot_buffer(b, p.name, source_of(o, p.name), p.file, plot_style(o), error);
}

// The steps of a run, in order.  Each gives kNext to let the run go on, or
// the status that ends it.

// Help or version on standard output, which ends the run: status 1 with a
// line when it could not be written.
int tell(const std::string &text) {
    errno = 0;
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return kCompleted;
    error_line(std::string("cannot write standard output: ") + std::strerror(errno ? errno : EIO));
    return kFailed;
}

// The command line; help and version end the run.
int read_command_line(Run &run) {
    std::string error;
    switch (parse(run.argc, run.argv, &run.o, &error)) {
        case Parsed::Help:
            return tell(help_text() + std::string("Example scripts (see their first lines): ") +
                        examples_folder() + "\n");
        case Parsed::Version:
            return tell(std::string("velmor-run ") + VELMOR_RUN_VERSION + "\n");
        case Parsed::Bad:
            return bad_usage(error);
        case Parsed::Run:
            break;
    }
    return kNext;
}

// The notes for script arguments spelled like the runner's own options.
int note_script_arguments(Run &run) {
    for (const std::string &note : run.o.argument_notes) note_line(run.o.quiet, note);
    return kNext;
}

// The code of -e, or the text of the script file, and those of --preload.
int read_script(Run &run) {
    std::string error;
    for (const std::string &path : run.o.preloads) {
        std::string text;
        if (!read_text(path, &text, &error)) return bad_usage(error);
        run.preloads.emplace_back(path, std::move(text));
    }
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

// No file is the target of two outputs: the second would replace the first.
int check_one_output_each(Run &run) {
    std::string error;
    if (!check_one_output_per_file(run.o, &error)) return bad_usage(error);
    return kNext;
}

// Standard input for a --buffer read from it: open.  Standard output for a
// --write to it: open for writing, and a temporary directory for the file to
// be made in first.
int check_standard_streams(Run &run) {
    std::string error;
    for (const BufferToMake &b : run.o.buffers)
        if (b.file == "-" && !check_standard_input_for_audio(&error)) return bad_usage(error);
    if (run.o.writes_stdout() && !check_standard_output_for_audio(&error))
        return bad_usage(error);
    return kNext;
}

// The buffers of --buffer and --new, in the order given; reads show progress.
int make_buffers(Run &run) {
    if (run.o.progress || !run.o.quiet) start_progress(run.o.progress);
    std::string error;
    for (const BufferToMake &b : run.o.buffers) {
        vhost::ReadResult read;
        bool made = b.file.empty()
                        ? vhost::buffer_new(b.name.c_str(), b.channels, b.frames, b.rate) !=
                              nullptr
                        : vhost::buffer_load(b.name.c_str(), b.file.c_str(), &error, &read) !=
                              nullptr;
        if (!made)
            return bad_usage(b.file.empty() ? b.option + ": cannot make a buffer of that size"
                                            : error);
        // The buffer has what the file held; --strict fails the run on the
        // note once the script has ended.
        if (read.ends_early()) note_short_read(run.o.quiet, b.file, read);
    }
    return kNext;
}

// Every file to write holds its buffer as --buffer and --new made it: a
// refusal now costs nothing, after a long script it costs the run.  The
// check before each write stays, for a buffer the script reshaped.
int check_shapes(Run &run) {
    std::string error;
    for (const BufferToWrite &w : run.o.writes) {
        const vel_buffer *b = vhost::buffer_find(w.name.c_str());
        if (b && !vhost::buffer_write_check(b, w.file.c_str(), w.format, &error))
            return bad_usage(error);
    }
    return kNext;
}

// That every picture's buffer, as made, fits the picture's size; checked
// again when it is drawn, for a buffer the script reshaped.
int check_plots_fit(Run &run) {
    std::string error;
    for (const BufferToPlot &p : run.o.plots)
        if (const vel_buffer *b = vhost::buffer_find(p.name.c_str()))
            if (!plot_fits(vhost::buffer_channels(b), plot_style(run.o), p.file, &error))
                return bad_usage(error);
    return kNext;
}

// The engine, for the script alone: it ends before the process does, since
// its finalizers call the host.
int run_in_engine(Run &run) {
    vembed::EngineOptions options;
    options.max_heap_bytes = run.o.max_heap ? run.o.max_heap : machine_heap_bytes();
    vembed::Engine engine(options);
    if (!engine.ok()) return bad_usage("cannot start the script engine");
    return run_script(engine, run);
}

// The names that a completed script made a Buffer for and that no buffer had
// at any time: such a Buffer gave -1 and 0 everywhere, which the module
// cannot call a mistake, since the name might have come to exist later.  (A
// script that threw has its own line already, often about that very name.)
int note_names_never_had(Run &run) {
    std::vector<std::string> never = vhost::referenced_names_never_had();
    if (never.empty()) return kNext;
    std::vector<std::string> had = vhost::buffer_names_had();
    for (size_t i = 0; i < never.size() && i < kNeverHadNotes; ++i)
        strict_note(run.o.quiet, "note: " + never_had_note(never[i], had));
    if (never.size() > kNeverHadNotes)
        strict_note(run.o.quiet, "note: and " + std::to_string(never.size() - kNeverHadNotes) +
                                     " more names that no buffer had");
    return kNext;
}

// A script that threw or was stopped ends the run, and its outputs are not
// made; the line says so when some were asked for.
int stop_unless_completed(Run &run) {
    if (run.completed) return kNext;
    if (!run.o.writes.empty() || !run.o.plots.empty())
        error_line("nothing written (the script did not complete)");
    return kFailed;
}

// A completed run that --strict fails for the console lines and the notes
// it counted.
int strict_verdict(Run &run) {
    if (!run.o.strict) return kNext;
    std::string counted = run.strict_lines.summary();
    if (int64_t notes = strict_note_count())
        counted += (counted.empty() ? "" : ", ") + plural(notes, "note", "notes") +
                   " of the runner";
    if (counted.empty()) return kNext;
    error_line("--strict: " + counted + "; nothing written");
    return kFailed;
}

// The files of --write, then those of --plot, from the buffers as the script
// left them.
int write_outputs(Run &run) {
    std::string error;
    for (const BufferToWrite &w : run.o.writes)
        if (!write_buffer(run.o, w, &error)) return bad_usage(error);
    for (const BufferToPlot &p : run.o.plots)
        if (!plot_to(run.o, p, &error)) return bad_usage(error);
    return kNext;
}

using Step = int (*)(Run &);
constexpr Step kSteps[] = {read_command_line,
                           note_script_arguments,
                           read_script,
                           load_module,
                           check_outputs,
                           check_one_output_each,
                           check_standard_streams,
                           make_buffers,
                           check_shapes,
                           check_plots_fit,
                           run_in_engine,
                           stop_unless_completed,
                           note_names_never_had,
                           strict_verdict,
                           write_outputs};

}  // namespace

int main(int argc, char **argv) {
    open_standard_streams();
    remove_temporary_files_on_signals();
    // Lines leave as they are ended, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Run run;
    run.argc = argc;
    run.argv = argv;
    int status = kCompleted;
    for (Step step : kSteps)
        if (status = step(run); status != kNext) break;
    if (status == kNext) status = kCompleted;
    return close_standard_output(status);
}
