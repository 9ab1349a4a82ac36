// Writing buffers as audio files, through libsndfile: the container and
// encoding of each file, the checks that a file can hold a buffer, clipping
// for integer encodings, and the write itself, through a SafeWrite.
#include <sndfile.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_file_internal.h"
#include "velmor_safe_write.h"

namespace {

struct Container {
    const char *name;        // for --type and messages
    const char *extensions;  // space-separated, with dots
    int major;               // SF_FORMAT_*
    int default_subtype;
    const char *shown;  // in messages
};

const Container kContainers[] = {
    {"wav", ".wav", SF_FORMAT_WAV, SF_FORMAT_FLOAT, "WAV"},
    {"aiff", ".aif .aiff", SF_FORMAT_AIFF, SF_FORMAT_FLOAT, "AIFF"},
    {"caf", ".caf", SF_FORMAT_CAF, SF_FORMAT_FLOAT, "CAF"},
    {"w64", ".w64", SF_FORMAT_W64, SF_FORMAT_FLOAT, "W64"},
    {"rf64", ".rf64", SF_FORMAT_RF64, SF_FORMAT_FLOAT, "RF64"},
    {"flac", ".flac", SF_FORMAT_FLAC, SF_FORMAT_PCM_24, "FLAC"},
    {"ogg", ".ogg .oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg"},
    {"opus", ".opus", SF_FORMAT_OGG, SF_FORMAT_OPUS, "Opus"},
    {"au", ".au .snd", SF_FORMAT_AU, SF_FORMAT_FLOAT, "AU"},
    {"mp3", ".mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MP3"},
};

struct Encoding {
    const char *name;
    int subtype;  // for pcm8, the signed form; WAV-like containers take unsigned
    int bytes;    // per sample, for size limits; 0 for compressed
    bool integer;
    bool lossy;
};

const Encoding kEncodings[] = {
    {"pcm8", SF_FORMAT_PCM_S8, 1, true, false},
    {"pcm16", SF_FORMAT_PCM_16, 2, true, false},
    {"pcm24", SF_FORMAT_PCM_24, 3, true, false},
    {"pcm32", SF_FORMAT_PCM_32, 4, true, false},
    {"float", SF_FORMAT_FLOAT, 4, false, false},
    {"double", SF_FORMAT_DOUBLE, 8, false, false},
    {"vorbis", SF_FORMAT_VORBIS, 0, false, true},
    {"opus", SF_FORMAT_OPUS, 0, false, true},
    {"mp3", SF_FORMAT_MPEG_LAYER_III, 0, false, true},
};

constexpr int64_t kFlacMaxChannels = 8;
constexpr double kFlacMaxRate = 655350;
// Containers with 32-bit sizes: the samples must leave room for the header.
constexpr uint64_t k32BitDataLimit = 0xFFFFFFFFull - 65536;

bool wav_like(int major) {
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 ||
           major == SF_FORMAT_W64;
}

const Encoding *encoding_of_subtype(int subtype) {
    if (subtype == SF_FORMAT_PCM_U8) subtype = SF_FORMAT_PCM_S8;
    for (const Encoding &e : kEncodings)
        if (e.subtype == subtype) return &e;
    return nullptr;
}

// The subtype of an encoding in a container: 8-bit PCM is unsigned in the
// WAV family, signed elsewhere.
int subtype_in(const Container &c, int subtype) {
    if (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8)
        return wav_like(c.major) ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    return subtype;
}

// Whether libsndfile here writes this container with this subtype at all.
bool holds(const Container &c, int subtype) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = 48000;
    info.format = c.major | subtype_in(c, subtype);
    return sf_format_check(&info);
}

std::string known_types() {
    std::string list;
    for (const Container &c : kContainers) list += std::string(list.empty() ? "" : ", ") + c.name;
    return list;
}

std::string known_encodings(const Container &c) {
    std::string list;
    for (const Encoding &e : kEncodings)
        if (holds(c, e.subtype)) list += std::string(list.empty() ? "" : ", ") + e.name;
    return list;
}

const Container *container_named(const std::string &name) {
    for (const Container &c : kContainers)
        if (!strcasecmp(name.c_str(), c.name)) return &c;
    return nullptr;
}

// The container for a file name's extension, or null.
const Container *container_for_path(const char *path, std::string *extension) {
    const std::string name = std::filesystem::path(path).filename().string();
    const size_t at_dot = name.rfind('.');
    if (at_dot == std::string::npos) return nullptr;
    *extension = name.substr(at_dot);
    const char *dot = extension->c_str();
    for (const Container &c : kContainers) {
        std::string list = std::string(c.extensions) + " ";
        for (size_t at = 0, space; (space = list.find(' ', at)) != std::string::npos;
             at = space + 1)
            if (!strcasecmp(list.substr(at, space - at).c_str(), dot)) return &c;
    }
    return nullptr;
}

std::string cannot(const char *path, const std::string &why) {
    return std::string("cannot write ") + path + ": " + why;
}

bool is_stdout(const char *path) { return std::strcmp(path, "-") == 0; }

// The container and subtype before any buffer is known; the subtype is 0
// when the default rule is to decide it.
bool resolve(const char *path, const vhost::WriteFormat &f, const Container **container,
             int *subtype, std::string *error) {
    const Container *c = nullptr;
    if (!f.type.empty()) {
        c = container_named(f.type);
        if (!c) {
            *error = cannot(path, "unknown type " + f.type + " (known: " + known_types() + ")");
            return false;
        }
    } else if (is_stdout(path)) {
        *error = cannot(path, "standard output needs its type named (one of " + known_types() +
                                  ")");
        return false;
    } else {
        std::string extension;
        c = container_for_path(path, &extension);
        if (!c) {
            *error = cannot(path, (extension.empty() ? std::string("the name has no extension")
                                                     : "unknown extension " + extension) +
                                      " (known types: " + known_types() + ")");
            return false;
        }
    }
    if (!holds(*c, c->default_subtype)) {
        *error = cannot(path, std::string("this build of libsndfile does not write ") + c->shown);
        return false;
    }
    *subtype = 0;
    if (!f.encoding.empty()) {
        const Encoding *e = nullptr;
        for (const Encoding &each : kEncodings)
            if (!strcasecmp(f.encoding.c_str(), each.name)) e = &each;
        if (!e) {
            *error = cannot(path, "unknown encoding " + f.encoding);
            return false;
        }
        if (!holds(*c, e->subtype)) {
            *error = cannot(path, std::string(c->shown) + " holds " + known_encodings(*c) +
                                      ", not " + e->name);
            return false;
        }
        *subtype = e->subtype;
    }
    if (f.quality >= 0) {
        const Encoding *e = encoding_of_subtype(*subtype ? *subtype : c->default_subtype);
        if (!e || !e->lossy || f.quality > 1) {
            *error = cannot(path, f.quality > 1 ? "the quality must lie from 0 to 1"
                                                : "a quality applies to vorbis, opus and mp3 only");
            return false;
        }
    }
    *container = c;
    return true;
}

// The file's directory exists and takes new files; always so for standard
// output.
bool directory_takes_files(const char *path, std::string *error) {
    std::string why;
    if (is_stdout(path) || vhost::SafeWrite::check(path, &why)) return true;
    *error = cannot(path, why);
    return false;
}

bool write_all(int fd, const char *data, size_t size) {
    while (size) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the finished file at fd to standard output.
bool copy_to_stdout(int fd, std::string *error) {
    if (lseek(fd, 0, SEEK_SET) != 0) {
        *error = cannot("-", std::strerror(errno));
        return false;
    }
    std::vector<char> chunk(1 << 16);
    ssize_t n;
    while ((n = read(fd, chunk.data(), chunk.size())) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !write_all(1, chunk.data(), static_cast<size_t>(n))) {
            *error = cannot("-", std::strerror(errno));
            return false;
        }
    }
    return true;
}

}  // namespace

namespace vhost {

bool write_check(const char *path, const WriteFormat &format, std::string *error) {
    const Container *c;
    int subtype;
    return resolve(path, format, &c, &subtype, error) && directory_takes_files(path, error);
}

bool write_format_for(const char *path, const WriteFormat &format, int64_t channels,
                      int64_t frames, double rate, int source_format, bool has_channel_map,
                      int *sf_format, std::string *error) {
    const Container *c;
    int subtype;
    if (!resolve(path, format, &c, &subtype, error)) return false;
    if (!subtype) {
        int source = source_format & SF_FORMAT_SUBMASK;
        subtype = source && holds(*c, source) ? source : c->default_subtype;
    }
    subtype = subtype_in(*c, subtype);
    if (channels <= 0) {
        *error = cannot(path, "the buffer has no channels");
        return false;
    }
    double rounded = std::round(rate);
    if (!(rounded >= 1 && rounded <= INT32_MAX)) {
        *error = cannot(path, "the sample rate is not a positive number that fits");
        return false;
    }
    if (c->major == SF_FORMAT_FLAC && channels > kFlacMaxChannels) {
        *error = cannot(path, "FLAC holds at most 8 channels, the buffer has " +
                                  std::to_string(channels));
        return false;
    }
    if (c->major == SF_FORMAT_FLAC && rounded > kFlacMaxRate) {
        *error = cannot(path, "FLAC holds rates up to 655350 Hz, the buffer's is " +
                                  std::to_string(static_cast<int64_t>(rounded)));
        return false;
    }
    int major = c->major;
    const Encoding *e = encoding_of_subtype(subtype);
    uint64_t bytes = 0;
    if (e && e->bytes)
        bytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) *
                static_cast<uint64_t>(e->bytes);
    bool too_big = e && e->bytes &&
                   (static_cast<uint64_t>(frames) > UINT64_MAX / 8 / static_cast<uint64_t>(channels) ||
                    bytes > k32BitDataLimit);
    if (major == SF_FORMAT_WAV && too_big) {
        major = SF_FORMAT_RF64;
    } else if (major == SF_FORMAT_WAV && has_channel_map) {
        major = SF_FORMAT_WAVEX;
    } else if ((major == SF_FORMAT_AIFF || major == SF_FORMAT_AU) && too_big) {
        *error = cannot(path, std::string(c->shown) +
                                  " holds at most 4 GiB of samples: write .wav, .rf64, .w64 or "
                                  ".caf");
        return false;
    }
    SF_INFO info{};
    info.channels = channels > INT32_MAX ? INT32_MAX : static_cast<int>(channels);
    info.samplerate = static_cast<int>(rounded);
    info.format = major | subtype;
    if (channels > INT32_MAX || !sf_format_check(&info)) {
        *error = cannot(path, std::string(c->shown) + " " +
                                  (e ? e->name : "in this encoding") + " cannot hold " +
                                  std::to_string(channels) + " channels at " +
                                  std::to_string(info.samplerate) + " Hz");
        return false;
    }
    *sf_format = info.format;
    return true;
}

bool buffer_write_file_as(vel_buffer *b, const char *path, const WriteFormat &format,
                          WriteResult *result, std::string *error) {
    bool has_map = b->channel_map.size() == static_cast<size_t>(b->channels) &&
                   !b->channel_map.empty();
    SF_INFO info{};
    if (!write_format_for(path, format, b->channels, b->frames, b->rate, b->source_format,
                          has_map, &info.format, error) ||
        !directory_takes_files(path, error))
        return false;
    info.channels = static_cast<int>(b->channels);
    info.samplerate = static_cast<int>(std::round(b->rate));
    const Encoding *e = encoding_of_subtype(info.format & SF_FORMAT_SUBMASK);
    bool integer = e && e->integer;

    // Standard output gets the file only once it is complete, so it is
    // written to a scratch file first and copied.
    SafeWrite out;
    std::string why;
    if (!(is_stdout(path) ? out.open_scratch(&why) : out.open(path, &why))) {
        *error = cannot(path, why);
        return false;
    }
    auto fail = [&](const std::string &reason) {
        out.discard();
        *error = cannot(path, reason);
        return false;
    };
    SNDFILE *f = sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!f) return fail(sf_strerror(nullptr));
    if (integer) sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    if (has_map)
        sf_command(f, SFC_SET_CHANNEL_MAP_INFO, b->channel_map.data(),
                   static_cast<int>(b->channel_map.size() * sizeof(int)));
    if (format.quality >= 0) {
        double quality = format.quality;
        sf_command(f, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    }

    // In blocks, so that progress can be told and an integer encoding gets
    // its samples clamped (and counted) on the way.
    const int64_t block = 65536;
    const size_t channels = static_cast<size_t>(b->channels);
    std::vector<float> scratch(integer ? static_cast<size_t>(block) * channels : 0);
    int64_t clipped = 0;
    for (int64_t done = 0; done < b->frames;) {
        int64_t n = std::min(block, b->frames - done);
        const float *from = b->samples + static_cast<size_t>(done) * channels;
        if (integer) {
            size_t count = static_cast<size_t>(n) * channels;
            for (size_t i = 0; i < count; ++i) {
                float v = from[i];
                if (!(v >= -1.0f && v <= 1.0f)) {
                    ++clipped;
                    v = std::isnan(v) ? 0.0f : v > 0 ? 1.0f : -1.0f;
                }
                scratch[i] = v;
            }
            from = scratch.data();
        }
        if (sf_writef_float(f, from, n) != n) {
            std::string why = sf_strerror(f);
            sf_close(f);
            return fail(why);
        }
        done += n;
        vhost_audio_file::file_progress(path, true, done, b->frames);
    }
    if (b->frames == 0) vhost_audio_file::file_progress(path, true, 0, 0);
    int closed = sf_close(f);
    if (closed != 0) return fail(sf_error_number(closed));
    if (is_stdout(path)) {
        if (!copy_to_stdout(out.fd(), error)) return false;  // the scratch file goes with out
    } else if (!out.commit(&why)) {
        *error = cannot(path, why);
        return false;
    }
    if (result) {
        result->format = info.format;
        result->clipped = clipped;
    }
    return true;
}

bool buffer_write_file(vel_buffer *b, const char *path, std::string *error) {
    return buffer_write_file_as(b, path, WriteFormat(), nullptr, error);
}

}  // namespace vhost
