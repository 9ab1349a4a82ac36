// Reading and writing buffers as audio files, through libsndfile.
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "audio_internal.h"

namespace {

struct File {
    SNDFILE *f = nullptr;
    ~File() {
        if (f) sf_close(f);
    }
};

struct Audio {
    SF_INFO info{};
    std::vector<float> samples;
};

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
    out->samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(file.f, out->samples.data(), info.frames);
    if (got != info.frames) {
        *error = std::string("cannot read ") + path + ": the file ends early";
        return false;
    }
    return true;
}

// The format for a file name, from its extension; 0 when there is none we write.
int format_for(const char *path) {
    const char *dot = std::strrchr(path, '.');
    const char *slash = std::strrchr(path, '/');
    if (!dot || (slash && dot < slash)) return 0;
    if (!strcasecmp(dot, ".wav")) return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    if (!strcasecmp(dot, ".aif") || !strcasecmp(dot, ".aiff")) return SF_FORMAT_AIFF | SF_FORMAT_FLOAT;
    if (!strcasecmp(dot, ".flac")) return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    return 0;
}

}  // namespace

namespace vhost {

vel_buffer *buffer_load(const char *name, const char *path, std::string *error) {
    Audio audio;
    if (!read_audio(path, &audio, error)) return nullptr;
    vel_buffer *b = buffer_new(name, audio.info.channels, audio.info.frames, audio.info.samplerate);
    if (!b) {
        *error = std::string("cannot make buffer ") + name + " for " + path;
        return nullptr;
    }
    std::memcpy(b->samples, audio.samples.data(), audio.samples.size() * sizeof(float));
    return b;
}

bool buffer_read_file(vel_buffer *b, const char *path, std::string *error) {
    Audio audio;
    if (!read_audio(path, &audio, error)) return false;
    {
        // The new samples go in under the same wait as the resize, so that no
        // holder sees the buffer resized but not yet filled.
        auto held = vhost_audio::wait_for_lock(b, "read");
        if (!vhost_audio::resize_held(b, audio.info.frames, audio.info.channels)) {
            *error = std::string("cannot resize for ") + path;
            return false;
        }
        std::memcpy(b->samples, audio.samples.data(), audio.samples.size() * sizeof(float));
        b->rate = audio.info.samplerate;
    }
    vhost_audio::notify_resized(b);
    return true;
}

bool buffer_write_file(vel_buffer *b, const char *path, std::string *error) {
    SF_INFO info{};
    info.format = format_for(path);
    if (!info.format) {
        *error = std::string("cannot write ") + path +
                 ": the name must end in .wav, .aif, .aiff or .flac";
        return false;
    }
    if (b->channels <= 0 || b->channels > INT32_MAX) {
        *error = std::string("cannot write ") + path + ": the buffer has no channels";
        return false;
    }
    double rate = std::round(b->rate);
    if (!(rate >= 1 && rate <= INT32_MAX)) {
        *error = std::string("cannot write ") + path + ": the sample rate is not a positive number";
        return false;
    }
    info.channels = static_cast<int>(b->channels);
    info.samplerate = static_cast<int>(rate);
    File file;
    file.f = sf_open(path, SFM_WRITE, &info);
    if (!file.f) {
        *error = std::string("cannot write ") + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (sf_writef_float(file.f, b->samples, b->frames) != b->frames) {
        *error = std::string("cannot write ") + path + ": " + sf_strerror(file.f);
        return false;
    }
    return true;
}

}  // namespace vhost
