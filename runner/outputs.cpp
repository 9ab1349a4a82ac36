// The steps after the script: what ends a run that did not complete or
// that --strict fails, the notes of names no buffer had, and the files of
// --write and --plot.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "names.h"
#include "outputs.h"
#include "report.h"
#include "run.h"
#include "velmor_audio_file.h"
#include "velmor_host.h"
#include "velmor_safe_write.h"

namespace vrun {

// How --plot-size and --plot-db draw every picture.
PlotStyle plot_style(const Options &o) {
    PlotStyle style;
    style.width = o.plot_width;
    style.height = o.plot_height;
    style.db = o.plot_db;
    return style;
}

namespace {

// Writes buffer w as the script left it into p's temporary file.
bool write_buffer(const BufferToWrite &w, Prepared *p, std::string *error) {
    // Looked up again: the script may have resized the buffer through its
    // messages.
    vel_buffer *b = vhost::buffer_find(w.name.c_str());
    if (!b) {
        *error = "cannot write " + w.file + ": no buffer named " + w.name + " is left";
        return false;
    }
    p->write = w;
    p->rate = vhost::buffer_rate(b);
    return vhost::buffer_write_prepare(b, w.file.c_str(), w.format, &p->out, &p->result, error);
}

// The notes of a file written: what was clipped, a rate with a fraction
// rounded to whole Hz, and a --dither that the encoding the default rule
// gave did not take.
void note_written(bool quiet, const BufferToWrite &w, const vhost::WriteResult &result,
                  double rate) {
    if (result.clipped)
        note_line(quiet, w.file + ": " + plural(result.clipped, "sample", "samples") +
                               " of buffer " + w.name + " beyond -1..1 clipped");
    if (rate != static_cast<double>(result.rate)) {
        char shown[32];  // as a script prints it: the fewest digits
        const std::string buffer_rate(shown, std::to_chars(shown, shown + sizeof shown, rate).ptr);
        note_line(quiet, w.file + ": written at " + std::to_string(result.rate) +
                               " Hz, buffer " + w.name + "'s rate of " + buffer_rate +
                               " Hz rounded");
    }
    if (w.format.dither && !result.dithered)
        note_line(quiet, w.file + ": not dithered: written in an encoding other than 8- or "
                                    "16-bit PCM");
}

// The file that --buffer loaded into the buffer of that name, "" for --new.
std::string source_of(const Options &o, const std::string &name) {
    for (const BufferToMake &b : o.buffers)
        if (b.name == name) return b.file;
    return "";
}

// What ran before a picture is drawn: the script as given and its
// arguments, "-e" for code, "" for none (-e "").
std::string script_of(const Options &o) {
    std::string ran = o.have_script ? o.script : o.have_code && !o.script.empty() ? "-e" : "";
    if (ran.empty()) return ran;
    for (const std::string &arg : o.script_args) ran += " " + arg;
    return ran;
}

// Draws buffer p as the script left it into the temporary file of to.
bool plot_to(const Options &o, const BufferToPlot &p, Prepared *to, std::string *error) {
    vel_buffer *b = vhost::buffer_find(p.name.c_str());
    if (!b) {
        *error = "cannot plot to " + p.file + ": no buffer named " + p.name + " is left";
        return false;
    }
    return plot_buffer(b, PlotTitle{p.name, source_of(o, p.name), script_of(o)}, p.file,
                       plot_style(o), &to->out, error);
}

// What a failure says of the run's other outputs: that none was replaced,
// or which were before it.
std::string others(size_t outputs, const std::vector<std::string> &placed) {
    if (outputs < 2) return "";
    if (placed.empty()) return "; no output of the run was written";
    std::string list;
    for (const std::string &file : placed)
        list += (list.empty() ? "" : ", ") + (file == "-" ? "standard output" : file);
    return "; written before it: " + list;
}

}  // namespace

// The names that a completed script made a Buffer for and that no buffer had
// at any time: such a Buffer gave -1 and 0 everywhere, which the module
// cannot call a mistake, since the name might have come to exist later.  (A
// script that threw has its own line already, often about that very name.)
Ending note_names_never_had(Run &run) {
    std::vector<std::string> never = run.names.never_had();
    if (never.empty()) return kGoOn;
    std::vector<std::string> had = run.names.had();
    for (size_t i = 0; i < never.size() && i < kNeverHadNotes; ++i)
        strict_note(run.o.quiet, "note: " + never_had_note(never[i], had));
    if (never.size() > kNeverHadNotes)
        strict_note(run.o.quiet, "note: and " + std::to_string(never.size() - kNeverHadNotes) +
                                     " more names that no buffer had");
    return kGoOn;
}

// A script that threw or was stopped ends the run, and its outputs are not
// made; the line says so when some were asked for.
Ending stop_unless_completed(Run &run) {
    if (run.completed) return kGoOn;
    if (!run.o.writes.empty() || !run.o.plots.empty())
        error_line(nothing_written() + " (the script did not complete)");
    return Status::Failed;
}

// A completed run that --strict fails for the console lines and the notes
// it counted.
Ending strict_verdict(Run &run) {
    if (!run.o.strict) return kGoOn;
    std::string counted = run.strict_lines.summary();
    if (int64_t notes = strict_note_count())
        counted += (counted.empty() ? "" : ", ") + plural(notes, "note", "notes") +
                   " of the runner";
    if (counted.empty()) return kGoOn;
    error_line("--strict: " + counted + "; " + nothing_written());
    return Status::Failed;
}

void finish_and_place(Outputs *outputs) {
    const size_t count = outputs->ready.size();
    auto failed = [&](const Prepared &p, const std::string &why,
                      const std::vector<std::string> &placed) {
        outputs->error = (p.write ? "cannot write " : "cannot plot to ") + p.file + ": " + why +
                         others(count, placed);
    };
    std::string why;
    for (Prepared &p : outputs->ready)
        if (!p.out.finish(&why)) return failed(p, why, {});
    std::vector<std::string> placed;
    for (bool to_stream : {true, false}) {
        for (Prepared &p : outputs->ready) {
            if ((p.file == "-") != to_stream) continue;
            if (to_stream) std::fflush(stdout);
            if (!p.out.place(&why)) return failed(p, why, placed);
            placed.push_back(p.file);
        }
    }
    outputs->placed = true;
}

Ending report_placed(bool quiet, const Outputs &outputs) {
    if (!outputs.placed) return bad_usage(outputs.error);
    for (const Prepared &p : outputs.ready)
        if (p.write) note_written(quiet, *p.write, p.result, p.rate);
    return kGoOn;
}

// The files of --write and --plot, from the buffers as the script left
// them, all or none: each is written to its temporary file and proven
// first, and only when all are ready are they finished and do they take
// their names (finish_and_place).  Under --each that is left to the run of
// the inputs, which does it while the next input runs.
Ending write_outputs(Run &run) {
    const Options &o = run.o;
    const size_t outputs = o.writes.size() + o.plots.size();
    auto ready = std::make_unique<Outputs>();
    std::string error;
    for (const BufferToWrite &w : o.writes) {
        Prepared &p = ready->ready.emplace_back();
        p.file = w.file;
        if (!write_buffer(w, &p, &error)) return bad_usage(error + others(outputs, {}));
    }
    for (const BufferToPlot &pl : o.plots) {
        Prepared &p = ready->ready.emplace_back();
        p.file = pl.file;
        if (!plot_to(o, pl, &p, &error)) return bad_usage(error + others(outputs, {}));
    }
    if (run.place_later) {
        run.unplaced = std::move(ready);
        return kGoOn;
    }
    finish_and_place(ready.get());
    return report_placed(o.quiet, *ready);
}

// A buffer loaded from a file that the script changed and that no --write
// writes: the run did what it was asked, but the user may have meant to keep
// the changes, and status 0 alone would not tell them they are gone.  A
// script that wrote files itself (send('write', PATH)) keeps what it means
// to keep, and gets no note.
Ending note_changes_not_written(Run &run) {
    if (!vhost::files_written_by_messages().empty()) return kGoOn;
    for (size_t i = 0; i < run.o.buffers.size() && i < run.changes_when_made.size(); ++i) {
        const BufferToMake &made = run.o.buffers[i];
        if (run.changes_when_made[i] < 0) continue;
        bool written = false;
        for (const BufferToWrite &w : run.o.writes) written = written || w.name == made.name;
        const vel_buffer *b = vhost::buffer_find(made.name.c_str());
        if (written || !b || vhost::buffer_change_count(b) == run.changes_when_made[i]) continue;
        const std::string from = made.file == "-" ? "standard input" : made.file;
        note_line(run.o.quiet, "note: buffer " + made.name + ", loaded from " + from +
                                   ", was changed and no --write writes it (add -w " +
                                   made.name + "=FILE to keep the changes)");
    }
    return kGoOn;
}

}  // namespace vrun
