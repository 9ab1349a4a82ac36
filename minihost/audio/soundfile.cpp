// Reading buffers from audio files, through libsndfile (writing is in
// writefile.cpp).
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio_internal.h"

namespace {

// Owns the libsndfile handle, so that each early return of read_audio closes the file; a null
// handle, left by a failed open, is skipped.
struct File {
    SNDFILE *f = nullptr;
    ~File() {
        if (f) sf_close(f);
    }
};

struct Audio {
    // Zeroed because libsndfile wants format to be 0 before it opens a file for reading; sf_open
    // then fills it in.
    SF_INFO info{};
    std::vector<float> samples;
    std::vector<int> channel_map;  // empty when the file gives none
};

// What the file held besides its samples, kept for writing the buffer back.
void note_source(vel_buffer *b, Audio &audio) {
    b->source_format = audio.info.format;
    b->channel_map = std::move(audio.channel_map);
}

bool read_audio(const char *path, Audio *out, std::string *error) {
    File file;
    file.f = sf_open(path, SFM_READ, &out->info);
    if (!file.f) {
        *error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    const SF_INFO &info = out->info;
    // A file of 0 frames passes: the loop below never runs and the result is an empty sample list.
    if (info.channels <= 0 || info.frames < 0) {
        *error = std::string("cannot read ") + path + ": no audio in it";
        return false;
    }
    std::vector<int> map(static_cast<size_t>(info.channels));
    if (sf_command(file.f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        out->channel_map = std::move(map);
    out->samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // In blocks, telling the progress listener how far it has come.
    const sf_count_t block = 65536;
    // The last block is cut to what remains: 150000 frames are read as 65536, 65536 and 18928.
    // Counts are in frames but the offset is in floats, so the second stereo block starts at float
    // 131072.
    for (sf_count_t done = 0; done < info.frames;) {
        sf_count_t n = std::min(block, info.frames - done);
        if (sf_readf_float(file.f, out->samples.data() + done * info.channels, n) != n) {
            *error = std::string("cannot read ") + path + ": the file ends early";
            return false;
        }
        done += n;
        vhost_audio::file_progress(path, false, done, info.frames);
    }
    return true;
}

}  // namespace

namespace vhost {

vel_buffer *buffer_load(const char *name, const char *path, std::string *error) {
    Audio audio;
    // The whole file is decoded before the buffer is made, so an unreadable file registers no name
    // and sends no notice.
    if (!read_audio(path, &audio, error)) return nullptr;
    vel_buffer *b = buffer_new(name, audio.info.channels, audio.info.frames, audio.info.samplerate);
    // Null when a buffer of this name exists already, or when there is no room for the samples.
    if (!b) {
        *error = std::string("cannot make buffer ") + name + " for " + path;
        return nullptr;
    }
    std::memcpy(b->samples, audio.samples.data(), audio.samples.size() * sizeof(float));
    note_source(b, audio);
    return b;
}

bool buffer_read_file(vel_buffer *b, const char *path, std::string *error) {
    Audio audio;
    // Decoding goes into a separate list first, so a file that fails partway leaves b's samples,
    // sizes and rate as they were.
    if (!read_audio(path, &audio, error)) return false;
    if (!vhost_audio::resize(b, audio.info.frames, audio.info.channels)) {
        *error = std::string("cannot resize for ") + path;
        return false;
    }
    std::memcpy(b->samples, audio.samples.data(), audio.samples.size() * sizeof(float));
    b->rate = audio.info.samplerate;
    note_source(b, audio);
    return true;
}

}  // namespace vhost
