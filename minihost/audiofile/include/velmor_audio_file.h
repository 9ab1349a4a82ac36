// Audio files for the minimal Velmor host, through libsndfile: reading a file
// into a buffer, and writing a buffer out in a chosen container and encoding.
// libVelmorAudioFile, which holds these, is built only where libsndfile is;
// loaded, it also gives buffer objects their "read" and "write" messages.
#pragma once

#include <cstdint>
#include <string>

#include "velmor_host.h"

namespace vhost {

// Reading takes size, channels, rate, channel map and format from the file
// ("-" reads standard input).  On failure nothing changes, the result is
// false or null, and *error says why.
VHOST_API vel_buffer *buffer_load(const char *name, const char *path, std::string *error);
VHOST_API bool buffer_read_file(vel_buffer *b, const char *path, std::string *error);

// How a file is written.  Empty fields take the defaults:
// - type: the container, one of "wav", "aiff", "caf", "w64", "rf64", "flac",
//   "ogg", "opus", "au", "mp3"; empty: from the file name's extension (.aif
//   and .oga are also known).
// - encoding: "pcm8", "pcm16", "pcm24", "pcm32", "float", "double",
//   "vorbis", "opus", "mp3"; empty: the encoding of the file the buffer was
//   read from when the container holds it, else the container's own default
//   (float; pcm24 for flac, vorbis for ogg, opus for opus, mp3 for mp3).
// - quality: for vorbis, opus and mp3, from 0 (smallest) to 1 (best);
//   below 0: libsndfile's default.
struct WriteFormat {
    std::string type, encoding;
    double quality = -1;
};
// What a write did: the libsndfile format written, and how many samples lay
// beyond what an integer encoding holds (outside -1..1, or NaN) and were
// clipped (NaN written as 0).
struct WriteResult {
    int format = 0;
    int64_t clipped = 0;
};
// Checks what can be checked before there is anything to write: that the
// format is one libsndfile here writes, and that the file's directory exists
// and is writable ("-", standard output, needs a type).
VHOST_API bool write_check(const char *path, const WriteFormat &format, std::string *error);
// The libsndfile format that writing a buffer of this size, rate and source
// format (0 for none) to path gives, or false and why: a container that
// cannot hold that many channels, that rate or that many bytes.  A WAV file
// whose samples do not fit in 4 GiB is written as RF64, and one with a
// channel map as WAVEX.
VHOST_API bool write_format_for(const char *path, const WriteFormat &format, int64_t channels,
                                int64_t frames, double rate, int source_format,
                                bool has_channel_map, int *sf_format, std::string *error);
// Writes b to path through a SafeWrite (velmor_safe_write.h): a failed write
// leaves any earlier file of that name as it was and no partial file.  "-"
// writes standard output once the file is complete.  The channel map of the
// file b was read from goes along where the container stores one.
VHOST_API bool buffer_write_file_as(vel_buffer *b, const char *path, const WriteFormat &format,
                                    WriteResult *result, std::string *error);
// buffer_write_file_as with the default format.
VHOST_API bool buffer_write_file(vel_buffer *b, const char *path, std::string *error);

// Called as reads and writes of audio files go on, with the frames done and
// the frames in all (done == total at the end); null for none.
using file_progress_listener = void (*)(const char *path, bool writing, int64_t done,
                                        int64_t total, void *data);
VHOST_API void set_file_progress_listener(file_progress_listener fn, void *data);

}  // namespace vhost
