// The steps that take what a run is given: the command line, the script and
// the files of --preload, and the module.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "option_table.h"
#include "report.h"
#include "run.h"
#include "streams.h"
#include "velmor_host.h"

namespace vrun {

bool own_folder(std::string *folder) {
    std::vector<char> exe(4096);
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n <= 0 || static_cast<size_t>(n) >= exe.size()) return false;
    std::string self(exe.data(), static_cast<size_t>(n));
    *folder = self.substr(0, self.rfind('/') + 1);
    return true;
}

namespace {

bool read_text(const std::string &path, std::string *text, std::string *error) {
    std::string why;
    if (read_whole(path, text, &why)) return true;
    *error = "cannot read " + path + ": " + why;
    return false;
}

// The installed module lies in the host's folder, VELMOR_RUN_HOST_DIR from
// the prefix, so ../VELMOR_RUN_HOST_DIR/plenwick.so from the runner's own
// directory, in the install tree as in the build tree.
bool installed_module(std::string *path, std::string *error) {
    std::string folder;
    if (!own_folder(&folder)) {
        *error = "cannot find the runner's own location; give the module with --module";
        return false;
    }
    *path = folder + "../" VELMOR_RUN_HOST_DIR "/plenwick.so";
    return true;
}

// The example scripts lie at ../share/plenwick/examples from the runner, in
// the install tree as in the build tree.
std::string examples_folder() {
    std::string folder;
    if (!own_folder(&folder)) return "share/plenwick/examples of the install prefix";
    return std::filesystem::path(folder + "../share/plenwick/examples").lexically_normal();
}

// The example script of that file name, for a script that cannot be found
// ("normalise.js" without its folder), or "".
std::string example_named(const std::string &script) {
    namespace fs = std::filesystem;
    std::string folder;
    std::error_code error;
    if (!own_folder(&folder) || fs::exists(fs::symlink_status(script, error))) return "";
    const fs::path example = fs::path(examples_folder()) / fs::path(script).filename();
    return fs::is_regular_file(example, error) ? example.string() : "";
}

// Help or version on standard output, which ends the run: status 1 with a
// line when it could not be written.
Status print_and_end(const std::string &text) {
    errno = 0;
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0)
        return Status::Completed;
    error_line(std::string("cannot write standard output: ") + std::strerror(errno ? errno : EIO));
    return Status::Failed;
}

}  // namespace

// The command line; help and version end the run.
Ending read_command_line(Run &run) {
    std::string error;
    switch (parse(run.argc, run.argv, &run.o, &error)) {
        case Parsed::Help:
            return print_and_end(help_text() + "Example scripts (see their first lines): " +
                                 examples_folder() + "\n" +
                                 wrapped("The manual: velmor-run(1); the script's Buffer, "
                                         "globals and messages: velmor-run-script(7).",
                                         0, 0, kHelpWidth) +
                                 "\n");
        case Parsed::Version:
            return print_and_end(std::string("velmor-run ") + VELMOR_RUN_VERSION + "\n");
        case Parsed::Bad:
            return bad_usage(error);
        case Parsed::Run:
            break;
    }
    return kGoOn;
}

// The notes for script arguments spelled like the runner's own options.
Ending note_script_arguments(Run &run) {
    for (const std::string &note : run.o.argument_notes) note_line(run.o.quiet, note);
    return kGoOn;
}

// The code of -e, or the text of the script file, and those of --preload.
Ending read_script(Run &run) {
    std::string error;
    for (const std::string &path : run.o.preloads) {
        std::string text;
        if (!read_text(path, &text, &error)) return bad_usage(error);
        run.preloads.emplace_back(path, std::move(text));
    }
    if (run.o.have_code) run.source = run.o.script;
    if (run.o.have_script) {
        run.file = run.o.script;
        if (!read_text(run.o.script, &run.source, &error)) {
            const std::string example = example_named(run.o.script);
            if (!example.empty()) error += "; the example script of that name is " + example;
            return bad_usage(error);
        }
    }
    return kGoOn;
}

// The module of --module, or the installed one, loaded as the host loads it.
Ending load_module(Run &run) {
    std::string path = run.o.module, error;
    if (path.empty() && !installed_module(&path, &error)) return bad_usage(error);
    // A bare file name is a file in this directory, not a library to search for.
    if (path.find('/') == std::string::npos) path = "./" + path;
    vhost::console_set_echo(true);
    run.module = std::make_unique<vembed::Module>(path);
    if (!run.module->ok()) return bad_usage(run.module->error());
    return kGoOn;
}

}  // namespace vrun
