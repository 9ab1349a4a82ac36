// velmor-run: the command-line host.  It loads the module as the host does,
// makes the buffers that the options name, runs one script against them, and
// writes buffers out to audio files when the script completed.
//
// Exit status: 0 the script completed; 1 it threw or the module stopped it;
// 2 bad usage, a file that cannot be read or written, or a module or engine
// that cannot be brought up.  Every status-2 failure is one line on standard
// error.
#include <fcntl.h>
#include <jsapi.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "embed.h"
#include "globals.h"
#include "options.h"
#include "plot.h"
#include "progress.h"
#include "velmor_audio_file.h"

namespace {

using namespace vrun;

constexpr int kCompleted = 0, kFailed = 1, kBadUsage = 2;

// Standard output is line-buffered and standard error is not; flushing
// before each line on standard error keeps the two in the order the script
// made them.
void error_line(const std::string &what) {
    std::fflush(stdout);
    end_progress_line();
    std::fprintf(stderr, "velmor-run: %s\n", what.c_str());
}

// The runner's own notes (clipping), which --quiet silences.
void note_line(const Options &o, const std::string &what) {
    if (!o.quiet) error_line(what);
}

std::string plural(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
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

// Runs the script in a fresh global and realm, then its promise jobs; the
// status of the run.
int run_script(vembed::Engine &engine, const vembed::Module &module, const Options &o,
               const std::string &source, const std::string &file) {
    GlobalsConfig config;
    config.expose_gc = o.expose_gc;
    config.script_args = o.script_args;
    config.out = o.writes_stdout() ? stderr : stdout;
    JSContext *cx = engine.cx();
    JS::RootedObject global(cx, vembed::new_global(cx));
    if (!global) {
        error_line("cannot make a global object");
        return kBadUsage;
    }
    JSAutoRealm realm(cx, global);
    if (!define_globals(cx, global, config) || !module.install(cx, global)) {
        JS_ClearPendingException(cx);
        error_line("cannot install the script globals and Buffer");
        return kBadUsage;
    }

    engine.keep_console_lines(false);
    JS::RootedValue result(cx);
    vembed::Outcome out = engine.run(source, file, &result);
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

    // What the script left goes now: collection runs the Buffer finalizers,
    // which call the host.
    engine.drop_pending();
    vembed::collect(cx);
    if (out.kind != vembed::Outcome::Completed) return kFailed;
    if (o.strict && engine.buffer_object_lines() > 0) {
        error_line("--strict: " +
                   plural(engine.buffer_object_lines(), "console line", "console lines") +
                   " of a buffer object; nothing written");
        return kFailed;
    }
    return kCompleted;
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
        note_line(o, w.file + ": " + plural(result.clipped, "sample", "samples") +
                         " of buffer " + w.name + " beyond -1..1 clipped");
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // Lines leave as they are ended, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o;
    std::string error;
    switch (parse(argc, argv, &o, &error)) {
        case Parsed::Help:
            std::fputs(kUsage, stdout);
            return kCompleted;
        case Parsed::Version:
            std::printf("velmor-run %s\n", VELMOR_RUN_VERSION);
            return kCompleted;
        case Parsed::Bad:
            error_line(error);
            return kBadUsage;
        case Parsed::Run:
            break;
    }

    std::string source, file = "-e";
    if (o.have_code) source = o.script;
    if (o.have_script) {
        file = o.script;
        if (!read_text(o.script, &source, &error)) {
            error_line(error);
            return kBadUsage;
        }
    }

    std::string module_path = o.module;
    if (module_path.empty() && !installed_module(&module_path, &error)) {
        error_line(error);
        return kBadUsage;
    }
    // A bare file name is a file in this directory, not a library to search for.
    if (module_path.find('/') == std::string::npos) module_path = "./" + module_path;

    vhost::console_set_echo(true);
    vembed::Module module(module_path);
    if (!module.ok()) {
        error_line(module.error());
        return kBadUsage;
    }

    // Everything that can be checked before the script runs: the formats and
    // directories of the files to write.
    for (const BufferToWrite &w : o.writes) {
        if (!vhost::write_check(w.file.c_str(), w.format, &error)) {
            error_line(error);
            return kBadUsage;
        }
    }
    for (const BufferToPlot &p : o.plots) {
        if (!plot_check(p.file, &error)) {
            error_line(error);
            return kBadUsage;
        }
    }
    if (o.progress || !o.quiet) start_progress(o.progress);

    for (const BufferToMake &b : o.buffers) {
        bool made = b.file.empty()
                        ? vhost::buffer_new(b.name.c_str(), b.channels, b.frames, b.rate) !=
                              nullptr
                        : vhost::buffer_load(b.name.c_str(), b.file.c_str(), &error) != nullptr;
        if (!made) {
            error_line(b.file.empty() ? b.option + ": cannot make a buffer of that size" : error);
            return kBadUsage;
        }
    }

    int status;
    {
        // The engine ends before the process does: its finalizers call the host.
        vembed::Engine engine;
        if (!engine.ok()) {
            error_line("cannot start the script engine");
            return kBadUsage;
        }
        status = run_script(engine, module, o, source, file);
    }
    if (status != kCompleted) return status;

    for (const BufferToWrite &w : o.writes) {
        if (!write_buffer(o, w, &error)) {
            error_line(error);
            return kBadUsage;
        }
    }
    for (const BufferToPlot &p : o.plots) {
        vel_buffer *b = vhost::buffer_find(p.name.c_str());
        if (!b) error = "cannot plot to " + p.file + ": no buffer named " + p.name + " is left";
        if (!b || !plot_buffer(b, p.name, p.file, &error)) {
            error_line(error);
            return kBadUsage;
        }
    }
    return kCompleted;
}
