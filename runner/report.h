// The runner's own lines on standard error: its errors and its notes.
#pragma once

#include <cstdint>
#include <string>

#include "velmor_audio_file.h"

namespace vrun {

// One line "velmor-run: WHAT", WHAT's control characters escaped, after
// what the script wrote to standard output and after any unfinished
// progress bar.
void error_line(const std::string &what);
// A note of the runner's own (such as clipping), which --quiet silences.
void note_line(bool quiet, const std::string &what);
// A note that something the run was asked for was not done in full: input
// that held less than it claimed, a Buffer made for a name that no buffer
// ever had.  Shown as note_line shows a note, and counted: --strict fails a
// run that gave any, once the script has ended, with nothing written.
void strict_note(bool quiet, const std::string &what);
// How many strict notes the run gave so far.
int64_t strict_note_count();
// For a run that starts again within the process (--each): no strict notes
// counted, and the files that scripts wrote so far forgotten by
// nothing_written.
void start_counting_again();
// The strict note of a file that held fewer frames than its header claims
// (or more than a count in it): "velmor-run: FILE: 174989 of 352800 frames
// (the file ends early)".
void note_short_read(bool quiet, const std::string &file, const vhost::ReadResult &read);
// A strict note for each line a decoder wrote as it read the file (damage it
// met): "velmor-run: FILE: the decoder says: Note: ...".
void note_decoder_lines(bool quiet, const std::string &file, const vhost::ReadResult &read);
// What a run that ends before its outputs leaves written: "nothing
// written", or "nothing written but what the script wrote itself: a.wav,
// b.wav" for the files of the message "write" (the first five named).
std::string nothing_written();
// "1 sample", "2 samples".
std::string plural(int64_t n, const char *one, const char *many);

}  // namespace vrun
