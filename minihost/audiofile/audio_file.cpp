// libVelmorAudioFile of the minimal host: audio files read into buffers and
// written out of them, through libsndfile (read.cpp, write.cpp), and every
// file written whole or not at all (safe_write.cpp).  This part ties it to
// libVelmorAudio and to the host program: the progress listener, and the
// buffer messages "read" and "write", which libVelmorAudio delivers and this
// library carries out.  libVelmorAudio does not link this library; this one
// hands it the two operations as it is loaded, so that the module, which
// links libVelmorAudio alone, needs neither this library nor libsndfile.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "audio_file_internal.h"

namespace {

vhost::file_progress_listener progress_fn = nullptr;
void *progress_data = nullptr;

// The message "read": a file that ends early (or holds more than its header
// says) still gives the buffer what it holds, and the buffer posts a line
// that says so, as a buffer object says what a message did not do; and a
// line for each that the decoder wrote.
bool read_message(vel_buffer *b, const char *path, std::string *error) {
    vhost::ReadResult result;
    const bool read = vhost::buffer_read_file(b, path, error, &result);
    const std::string head = std::string("buffer~ ") + vhost_audio::buffer_name(b) + ": read: ";
    for (const std::string &line : result.decoder_lines)
        vhost::post(head + vhost::decoder_line_text(path, line));
    if (read && result.disagrees()) vhost::post(head + vhost::short_read_text(path, result));
    return read;
}

// The files the message "write" wrote, each once, in the order first
// written; script thread only, as messages are.
std::vector<std::string> &message_written() {
    static std::vector<std::string> *files = new std::vector<std::string>;
    return *files;
}

bool write_message(vel_buffer *b, const char *path, std::string *error) {
    if (!vhost::buffer_write_file(b, path, error)) return false;
    std::vector<std::string> &files = message_written();
    if (std::find(files.begin(), files.end(), path) == files.end()) files.emplace_back(path);
    return true;
}

// The messages' own handling of "read" and "write", from load to unload.
struct FileMessages {
    FileMessages() { vhost_audio::set_file_operations(read_message, write_message); }
    ~FileMessages() { vhost_audio::set_file_operations(nullptr, nullptr); }
};
const FileMessages file_messages;

}  // namespace

namespace vhost_audio_file {

vhost_audio::Attachment attach(FileDescription description) {
    return {new FileDescription(std::move(description)),
            [](void *data) { delete static_cast<FileDescription *>(data); }};
}

// Only this library attaches anything to a buffer.
const FileDescription *file_description(const vel_buffer *b) {
    return static_cast<const FileDescription *>(vhost_audio::buffer_attachment(b));
}

void file_progress(const char *path, bool writing, int64_t done, int64_t total) {
    if (!progress_fn) return;
    const ErrorCapture::Pause pause;  // the listener draws on standard error itself
    progress_fn(path, writing, done, total, progress_data);
}

}  // namespace vhost_audio_file

namespace vhost {

void set_file_progress_listener(file_progress_listener fn, void *data) {
    progress_fn = fn;
    progress_data = data;
}

std::vector<std::string> files_written_by_messages() { return message_written(); }

void forget_files_written_by_messages() { message_written().clear(); }

}  // namespace vhost
