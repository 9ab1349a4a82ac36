// velmor-run: the command-line host.  It loads the module as the host does,
// makes the buffers that the options name, runs one script against them, and
// writes buffers out to audio files when the script completed; with --each,
// all of that for each input in turn, in one engine (each.cpp).
//
// Exit status (Status, run.h): 0 the script completed; 1 it threw, the
// module stopped it, --strict failed it for its console lines or the
// runner's notes, or standard output could not be written; 2 bad usage, a
// file that cannot be read or written, or a module or engine that cannot be
// brought up.  Every status-2 failure is one line on standard error.  Under
// --each, the worst status of the inputs.
// A signal that ends a process by default (SIGINT, SIGTERM, SIGQUIT, SIGXFSZ
// and the others of streams.h) ends it by that signal once the temporary
// files of writes under way are removed.
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <iterator>
#include <new>

#include "report.h"
#include "run.h"
#include "streams.h"

namespace vrun {

Status bad_usage(const std::string &what) {
    error_line(what);
    return Status::BadUsage;
}

}  // namespace vrun

namespace {

using namespace vrun;

// The steps of a run, in order (run.h): what the run is given, then the
// steps of one input, which --each takes again for every input.
constexpr Step kGiven[] = {read_command_line, note_script_arguments, read_script, load_module};
constexpr Step kInput[] = {check_outputs,
                           check_one_output_each,
                           check_standard_streams,
                           make_buffers,
                           check_shapes,
                           check_plots_fit,
                           open_live,
                           run_in_engine,
                           stop_unless_completed,
                           note_names_never_had,
                           strict_verdict,
                           write_outputs,
                           note_changes_not_written};

Ending run_steps(Run &run) {
    for (Step step : kGiven)
        if (Ending ended = step(run)) return ended;
    if (!run.o.each.empty()) return run_each_input(run, std::begin(kInput), std::end(kInput));
    for (Step step : kInput)
        if (Ending ended = step(run)) return ended;
    return kGoOn;
}

}  // namespace

int main(int argc, char **argv) {
#if defined(__GLIBC__)
    // glibc maps no request on its own (the heap still grows by mapping when
    // it must) and keeps up to 1 GiB of freed heap: a script's lists of
    // megabytes, made and released on every call, then reuse pages already
    // there instead of faulting in and zeroing fresh ones (bench/README.md,
    // the allocator's settings).
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    open_standard_streams();
    remove_temporary_files_on_signals();
    // Lines leave as they are ended, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Run run;
    run.argc = argc;
    run.argv = argv;
    Ending ended;
    try {
        ended = run_steps(run);
        // Before the host goes: the engine's finalizers call it.
        run.engine.reset();
    } catch (const std::bad_alloc &) {
        // The runner's own bookkeeping (names, lines, tables) out of memory:
        // the script's own allocations fail inside the engine instead.
        ended = bad_usage("out of memory");
    }
    return close_standard_output(static_cast<int>(ended.value_or(Status::Completed)));
}
