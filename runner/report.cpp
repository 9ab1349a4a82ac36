// The runner's error and note lines on standard error.
#include "report.h"

#include <cstdio>

#include "progress.h"

namespace vrun {

// Standard output is line-buffered and standard error is not; flushing
// before each line on standard error keeps the two in the order the script
// made them.
void error_line(const std::string &what) {
    std::fflush(stdout);
    end_progress_line();
    std::fprintf(stderr, "velmor-run: %s\n", what.c_str());
}

void note_line(bool quiet, const std::string &what) {
    if (!quiet) error_line(what);
}

std::string plural(int64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace vrun
