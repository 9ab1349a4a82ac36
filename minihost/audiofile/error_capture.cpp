// What decoders write on standard error as a read goes on (mpg123, which
// libsndfile's MPEG reader drives, prints its warnings there), kept as lines
// for the host's program to show by its own rules rather than written raw
// between its lines.  Standard error is pointed at a sealed in-memory file
// while a read calls into libsndfile, and back at itself around every call
// of the progress listener, which draws on it.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "audio_file_internal.h"

namespace vhost_audio_file {

namespace {

// At most this much of what decoders write is kept, and at most kShown
// lines of it are given; a file of damaged frames makes mpg123 write a few
// lines for each.
constexpr off_t kKeptBytes = 64 * 1024;
constexpr size_t kShown = 10;

// One capture at a time in a process: standard error is the process's.
std::mutex capture_mutex;
// The capture that this thread holds, if any.
thread_local ErrorCapture *mine = nullptr;

}  // namespace

ErrorCapture::ErrorCapture() : lock_(capture_mutex) {
    // A file that cannot grow past its size: what is written past it fails,
    // as a full disk would, and the decoder goes on.
    memory_ = memfd_create("decoder-messages", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (memory_ < 0) return;
    if (ftruncate(memory_, kKeptBytes) != 0 ||
        fcntl(memory_, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0 ||
        (saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3)) < 0) {
        close(memory_);
        memory_ = -1;
        return;
    }
    mine = this;
    redirect(true);
}

ErrorCapture::~ErrorCapture() { finish(); }

void ErrorCapture::redirect(bool to_memory) {
    std::fflush(stderr);
    if (to_memory ? memory_ >= 0 : saved_ >= 0) dup2(to_memory ? memory_ : saved_, 2);
}

std::vector<std::string> ErrorCapture::finish() {
    if (memory_ < 0) return std::move(lines_);
    redirect(false);
    close(saved_);
    saved_ = -1;
    mine = nullptr;
    // Standard error shared the file's offset: that is how far it was written.
    const off_t written = lseek(memory_, 0, SEEK_CUR);
    std::string text(static_cast<size_t>(written > 0 ? written : 0), '\0');
    if (!text.empty() &&
        pread(memory_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
        text.clear();
    close(memory_);
    memory_ = -1;
    size_t left_out = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (lines_.size() < kShown)
            lines_.push_back(std::move(line));
        else
            ++left_out;
    }
    if (written >= kKeptBytes)
        lines_.push_back("and more lines, past the " + std::to_string(kKeptBytes) +
                         " bytes of them kept");
    else if (left_out)
        lines_.push_back("and " + std::to_string(left_out) + " more line" +
                         (left_out == 1 ? "" : "s"));
    return std::move(lines_);
}

// Only the thread that captures: another thread's call (a write's progress)
// has nothing to do with it.
ErrorCapture::Pause::Pause() : capture_(mine) {
    if (capture_) capture_->redirect(false);
}

ErrorCapture::Pause::~Pause() {
    if (capture_) capture_->redirect(true);
}

}  // namespace vhost_audio_file
