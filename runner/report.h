// The runner's own lines on standard error: its errors and its notes.
#pragma once

#include <cstdint>
#include <string>

namespace vrun {

// One line "velmor-run: WHAT", after what the script wrote to standard
// output and after any unfinished progress bar.
void error_line(const std::string &what);
// A note of the runner's own (such as clipping), which --quiet silences.
void note_line(bool quiet, const std::string &what);
// "1 sample", "2 samples".
std::string plural(int64_t n, const char *one, const char *many);

}  // namespace vrun
