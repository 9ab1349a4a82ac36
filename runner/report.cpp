// The runner's error and note lines on standard error.
#include "report.h"

#include <cstdio>

#include "progress.h"
#include "velmor_host.h"

namespace vrun {

// Standard output is line-buffered and standard error is not; flushing
// before each line on standard error keeps the two in the order the script
// made them.  What the line names (file names, values as typed, library
// text) has its control characters escaped, so that it stays one line and no
// part of it can pass for a line of its own.
void error_line(const std::string &what) {
    std::fflush(stdout);
    end_progress_line();
    std::string line = "velmor-run: " + vhost::console_escape(what) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void note_line(bool quiet, const std::string &what) {
    if (!quiet) error_line(what);
}

namespace {
int64_t strict_notes = 0;
}  // namespace

void strict_note(bool quiet, const std::string &what) {
    ++strict_notes;
    note_line(quiet, what);
}

int64_t strict_note_count() { return strict_notes; }

void start_counting_again() {
    strict_notes = 0;
    vhost::forget_files_written_by_messages();
}

void note_short_read(bool quiet, const std::string &file, const vhost::ReadResult &read) {
    strict_note(quiet, vhost::short_read_text(file.c_str(), read));
}

void note_decoder_lines(bool quiet, const std::string &file, const vhost::ReadResult &read) {
    for (const std::string &line : read.decoder_lines)
        strict_note(quiet, vhost::decoder_line_text(file.c_str(), line));
}

std::string nothing_written() {
    const std::vector<std::string> files = vhost::files_written_by_messages();
    if (files.empty()) return "nothing written";
    constexpr size_t kNamed = 5;
    std::string text = "nothing written but what the script wrote itself: ";
    for (size_t i = 0; i < files.size() && i < kNamed; ++i) text += (i ? ", " : "") + files[i];
    if (files.size() > kNamed) text += " and " + std::to_string(files.size() - kNamed) + " more";
    return text;
}

std::string plural(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace vrun
