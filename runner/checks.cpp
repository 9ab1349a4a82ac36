// The steps before the script: every check of the outputs that can be made
// before it runs, the buffers it runs against, and the JACK client that
// plays and records them.
#include "option_table.h"
#include "progress.h"
#include "report.h"
#include "run.h"
#include "streams.h"
#include "velmor_audio_file.h"
#include "velmor_host.h"
#include "velmor_safe_write.h"

namespace vrun {

// Everything about the outputs that can be checked before the script runs:
// the formats of the files to write and to plot, and that each can be made
// and replaced (the file system asked: its temporary file is made and
// removed); and that all of them can wait for their names together.
Ending check_outputs(Run &run) {
    std::string error;
    const size_t outputs = run.o.writes.size() + run.o.plots.size();
    if (outputs > static_cast<size_t>(vhost::SafeWrite::kMaxPending))
        return bad_usage("at most " + std::to_string(vhost::SafeWrite::kMaxPending) +
                         " outputs (--write and --plot) in one run, " +
                         std::to_string(outputs) + " are given");
    for (const BufferToWrite &w : run.o.writes)
        if (!vhost::write_check(w.file.c_str(), w.format, &error)) return bad_usage(error);
    for (const BufferToPlot &p : run.o.plots)
        if (!plot_check(p.file, &error)) return bad_usage(error);
    return kGoOn;
}

// No file is the target of two outputs: the second would replace the first.
Ending check_one_output_each(Run &run) {
    std::string error;
    if (!check_one_output_per_file(run.o, &error)) return bad_usage(error);
    return kGoOn;
}

// Standard input for a --buffer read from it: open.  Standard output for a
// --write to it: open for writing, and a temporary directory for the file to
// be made in first.
Ending check_standard_streams(Run &run) {
    std::string error;
    for (const BufferToMake &b : run.o.buffers)
        if (b.file == "-" && !check_standard_input_for_audio(&error)) return bad_usage(error);
    if (run.o.writes_stdout() && !check_standard_output_for_audio(&error))
        return bad_usage(error);
    return kGoOn;
}

// The buffers of --buffer and --new, in the order given; reads show progress.
Ending make_buffers(Run &run) {
    if (run.o.progress || !run.o.quiet) start_progress(run.o.progress);
    std::string error;
    for (const BufferToMake &b : run.o.buffers) {
        vhost::ReadResult read;
        bool made = b.file.empty()
                        ? vhost::buffer_new(b.name.c_str(), b.channels, b.frames, b.rate) !=
                              nullptr
                        : vhost::buffer_load(b.name.c_str(), b.file.c_str(), &error, &read,
                                             b.range, b.type) != nullptr;
        note_decoder_lines(run.o.quiet, b.file, read);
        if (!made && read.needs_type)
            error += ": --input-type " + read_type_names() + " before " + b.option;
        if (!made)
            return bad_usage(b.file.empty() ? b.option + ": cannot make a buffer of that size"
                                            : error);
        run.names.buffer_made(b.name);
        // The buffer has what the file held; --strict fails the run on the
        // note once the script has ended.
        if (read.disagrees()) note_short_read(run.o.quiet, b.file, read);
        run.changes_when_made.push_back(
            b.file.empty() ? -1 : vhost::buffer_change_count(vhost::buffer_find(b.name.c_str())));
    }
    return kGoOn;
}

// Every file to write holds its buffer as --buffer and --new made it: a
// refusal now costs nothing, after a long script it costs the run.  The
// check before each write stays, for a buffer the script reshaped.
Ending check_shapes(Run &run) {
    std::string error;
    for (const BufferToWrite &w : run.o.writes) {
        const vel_buffer *b = vhost::buffer_find(w.name.c_str());
        if (b && !vhost::buffer_write_check(b, w.file.c_str(), w.format, &error))
            return bad_usage(error);
    }
    return kGoOn;
}

// That every picture's buffer, as made, fits the picture's size; checked
// again when it is drawn, for a buffer the script reshaped.
Ending check_plots_fit(Run &run) {
    std::string error;
    for (const BufferToPlot &p : run.o.plots)
        if (const vel_buffer *b = vhost::buffer_find(p.name.c_str()))
            if (!plot_fits(vhost::buffer_channels(b), plot_style(run.o), p.file, &error))
                return bad_usage(error);
    return kGoOn;
}

// The JACK client of --play and --record, its ports connected, before the
// script runs: without a server, or with a port that cannot be had, the run
// ends here.
Ending open_live(Run &run) {
    if (!run.o.live.any()) return kGoOn;
    std::string error;
    run.live = Live::open(run.o.live, run.o.quiet, &error);
    if (!run.live) return bad_usage(error);
    return kGoOn;
}

}  // namespace vrun
