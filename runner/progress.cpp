// The bar is one line, redrawn in place with a carriage return:
//   velmor-run: reading in.wav [###############---------------]  50%
// and ended with a newline when the read or write is done.
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "velmor_audio_file.h"

namespace vrun {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 30;

struct State {
    bool forced = false, terminal = false;
    // The read or write under way.
    std::string path;
    bool writing = false;
    Clock::time_point started;
    int shown = -1;  // the percentage on screen, -1 for none yet
    bool active = false;
};

State state;

void draw(int percent) {
    int filled = percent * kWidth / 100;
    std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '-');
    const char *name = state.path == "-" ? (state.writing ? "standard output" : "standard input")
                                         : state.path.c_str();
    std::fflush(stdout);
    std::fprintf(stderr, "\rvelmor-run: %s %s [%s] %3d%%", state.writing ? "writing" : "reading",
                 name, bar.c_str(), percent);
    std::fflush(stderr);
    state.shown = percent;
}

void on_progress(const char *path, bool writing, int64_t done, int64_t total, void *) {
    if (!state.active || state.path != path || state.writing != writing) {
        state.active = true;
        state.path = path;
        state.writing = writing;
        state.started = Clock::now();
        state.shown = -1;
    }
    bool finished = done >= total;
    int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    bool show = state.forced ||
                (state.terminal && Clock::now() - state.started > std::chrono::seconds(1));
    if (show && percent != state.shown) draw(percent);
    if (finished) {
        if (state.shown >= 0) std::fputc('\n', stderr);
        state.active = false;
    }
}

}  // namespace

void start_progress(bool forced) {
    state.forced = forced;
    state.terminal = isatty(2);
    vhost::set_file_progress_listener(on_progress, nullptr);
}

void end_progress_line() {
    if (state.active && state.shown >= 0) std::fputc('\n', stderr);
    state.active = false;
}

}  // namespace vrun
