// Reading buffers from audio files, through libsndfile (writing is in
// write.cpp).
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_file_internal.h"

namespace {

struct File {
    SNDFILE *f = nullptr;
    ~File() {
        if (f) sf_close(f);
    }
};

// The samples of a file, in a block from calloc laid out as a buffer's sample
// memory (frames x channels floats, interleaved, and one spare), ready to
// become a buffer's memory without a copy.
struct Audio {
    SF_INFO info{};
    float *samples = nullptr;
    int64_t frames = 0;
    std::vector<int> channel_map;  // empty when the file gives none
    ~Audio() { std::free(samples); }
    float *release() {
        float *s = samples;
        samples = nullptr;
        return s;
    }
};

// Bytes of a block of frames x channels floats and the spare; false when that
// is beyond what this machine can address.
bool block_bytes(int64_t frames, int64_t channels, size_t *bytes) {
    uint64_t count;
    return !__builtin_mul_overflow(static_cast<uint64_t>(frames),
                                   static_cast<uint64_t>(channels), &count) &&
           !__builtin_add_overflow(count, 1, &count) &&
           !__builtin_mul_overflow(count, sizeof(float), bytes);
}

std::string no_room(const char *path, const std::string &what) {
    return std::string("cannot read ") + path + ": " + what + " do not fit in memory";
}

// Gives a block read short back to the allocator down to what it holds.
void shrink(Audio *out, int64_t channels) {
    size_t bytes;
    if (!block_bytes(out->frames, channels, &bytes)) return;
    if (void *p = std::realloc(out->samples, bytes)) out->samples = static_cast<float *>(p);
}

// A file whose header gives its length: one zero-filled block of that size,
// read straight into.  The header may claim more than the file holds; the
// frames that are there are what the file holds.
bool read_known(SNDFILE *f, const char *path, Audio *out, std::string *error) {
    const int64_t channels = out->info.channels;
    const int64_t claimed = out->info.frames;
    size_t bytes;
    if (block_bytes(claimed, channels, &bytes))
        out->samples = static_cast<float *>(std::calloc(1, bytes));
    if (!out->samples) {
        *error = no_room(path, std::to_string(claimed) + " frames of " +
                                   std::to_string(channels) + " channels");
        return false;
    }
    // In blocks, telling the progress listener how far it has come.
    const sf_count_t block = 65536;
    while (out->frames < claimed) {
        sf_count_t n = std::min<sf_count_t>(block, claimed - out->frames);
        sf_count_t got = sf_readf_float(f, out->samples + out->frames * channels, n);
        if (got > 0) out->frames += got;
        vhost_audio_file::file_progress(path, false, got < n ? claimed : out->frames, claimed);
        if (got < n) break;
    }
    if (out->frames < claimed) shrink(out, channels);
    return true;
}

// A file of unknown length (a FLAC stream may leave its length out): read in
// blocks, the block growing, until the data ends.
bool read_unknown(SNDFILE *f, const char *path, Audio *out, std::string *error) {
    const int64_t channels = out->info.channels;
    int64_t capacity = 0;
    for (;;) {
        if (out->frames == capacity) {
            int64_t more = capacity ? capacity * 2 : 65536;
            size_t bytes;
            void *p = block_bytes(more, channels, &bytes) ? std::realloc(out->samples, bytes)
                                                          : nullptr;
            if (!p) {
                *error = no_room(path, "more than " + std::to_string(capacity) +
                                           " frames of " + std::to_string(channels) +
                                           " channels");
                return false;
            }
            out->samples = static_cast<float *>(p);
            capacity = more;
        }
        sf_count_t got =
            sf_readf_float(f, out->samples + out->frames * channels, capacity - out->frames);
        if (got <= 0) break;
        out->frames += got;
    }
    shrink(out, channels);
    out->samples[out->frames * channels] = 0;  // the spare
    vhost_audio_file::file_progress(path, false, out->frames, out->frames);
    return true;
}

bool read_audio(const char *path, Audio *out, std::string *error) {
    File file;
    file.f = sf_open(path, SFM_READ, &out->info);
    if (!file.f) {
        *error = std::string("cannot read ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    const SF_INFO &info = out->info;
    if (info.channels <= 0 || info.frames < 0) {
        *error = std::string("cannot read ") + path + ": no audio in it";
        return false;
    }
    std::vector<int> map(static_cast<size_t>(info.channels));
    if (sf_command(file.f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE)
        out->channel_map = std::move(map);
    // libsndfile gives the largest count for a length the file does not state.
    return info.frames == SF_COUNT_MAX ? read_unknown(file.f, path, out, error)
                                       : read_known(file.f, path, out, error);
}

// Puts the samples read in place of b's own, which are released, and keeps
// what the file held besides, for writing the buffer back alike; for a caller
// holding what wait_for_lock gave.
void take_samples(vel_buffer *b, Audio *audio) {
    vhost_audio::free_block(b->samples);
    b->samples = audio->release();
    b->frames = audio->frames;
    b->channels = audio->info.channels;
    b->source_format = audio->info.format;
    b->channel_map = std::move(audio->channel_map);
}

}  // namespace

namespace vhost {

vel_buffer *buffer_load(const char *name, const char *path, std::string *error) {
    Audio audio;
    if (!read_audio(path, &audio, error)) return nullptr;
    vel_buffer *b = buffer_new(name, audio.info.channels, 0, audio.info.samplerate);
    if (!b) {
        *error = std::string("cannot make buffer ") + name + " for " + path;
        return nullptr;
    }
    auto held = vhost_audio::wait_for_lock(b, "load");
    take_samples(b, &audio);
    return b;
}

bool buffer_read_file(vel_buffer *b, const char *path, std::string *error) {
    Audio audio;
    if (!read_audio(path, &audio, error)) return false;
    {
        // The samples read take the place of b's own under one wait for the
        // sample lock, so that no holder sees the buffer resized but not yet
        // filled; the change is counted, and the references told after.
        auto held = vhost_audio::wait_for_lock(b, "read");
        take_samples(b, &audio);
        b->rate = audio.info.samplerate;
        ++b->changes;
    }
    vhost_audio::notify_resized(b);
    return true;
}

}  // namespace vhost
