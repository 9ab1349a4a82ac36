// libVelmorAudioFile's libsndfile part (sndfile_part.h): its table for the
// front, the progress listener the front hands on, and the description of
// the file a buffer was read from, which it keeps with the buffer.
#include <utility>

#include "audio_file_internal.h"
#include "sndfile_part.h"

namespace {

vhost::file_progress_listener progress_fn = nullptr;
void *progress_data = nullptr;

void set_listener(vhost::file_progress_listener fn, void *data) {
    progress_fn = fn;
    progress_data = data;
}

const vhost_audio_file::SndfilePart part = {
    vhost_audio_file::buffer_load,          vhost_audio_file::buffer_read_file,
    vhost_audio_file::write_check,          vhost_audio_file::write_format_for,
    vhost_audio_file::buffer_write_check,   vhost_audio_file::buffer_write_prepare,
    vhost_audio_file::buffer_write_file_as, vhost_audio_file::written_file_holds,
    set_listener,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const vhost_audio_file::SndfilePart *
velmor_audio_file_sndfile_part() {
    return &part;
}

namespace vhost_audio_file {

static_assert(std::is_same_v<decltype(&velmor_audio_file_sndfile_part), sndfile_part_entry>);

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
