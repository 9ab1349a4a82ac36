// The progress bar of reads and writes of audio files, on standard error.
#pragma once

namespace vrun {

// Listens to the host's file progress.  With forced, every read and write
// draws its bar; otherwise only when standard error is a terminal and one
// has taken more than a second so far.
void start_progress(bool forced);
// Ends a bar left unfinished (a read or write that failed), so that the
// next line on standard error starts a line of its own.
void end_progress_line();

}  // namespace vrun
