// The minimal Velmor host as a host program drives it: buffers, audio files,
// the console, and the class lookup that loading a module needs.  Used by the
// runner, the embedding layer and the benchmark; a module never sees it.
#pragma once

#include <cstdint>
#include <string>

#include "velmor_api.h"
#include "velmor_audio.h"

#if defined(VELMOR_BUILDING_HOST) && defined(_WIN32)
#define VHOST_API __declspec(dllexport)
#elif defined(_WIN32)
#define VHOST_API __declspec(dllimport)
#else
#define VHOST_API __attribute__((visibility("default")))
#endif

namespace vhost {

// Protocol errors are bugs in whoever called the host: the message goes to
// standard error and the process ends with this status.
constexpr int kProtocolErrorStatus = 70;

// Console.  Every line is kept until cleared; with echo on it is also written
// to standard error as it is posted.
VHOST_API void console_clear();
VHOST_API void console_set_echo(bool to_stderr);
// Called with every line as it is posted, before it is echoed.
using console_listener = void (*)(const std::string &line, void *data);
VHOST_API void console_set_listener(console_listener fn, void *data);

// Classes.  find_class looks a class up by namespace and name; find_method is
// the host's direct lookup, which also finds direct-call methods.
VHOST_API vel_class *find_class(const char *name_space, const char *name);
VHOST_API vel_method find_method(const vel_class *c, const char *name);

// Buffers.  buffer_new gives null when the name is taken or the sizes are
// negative.  Resizing, renaming and freeing wait until nobody holds the
// sample lock, and keep new holders off until the change is done.
VHOST_API vel_buffer *buffer_new(const char *name, int64_t channels, int64_t frames,
                                 double rate);
VHOST_API vel_buffer *buffer_find(const char *name);
VHOST_API bool buffer_resize(vel_buffer *b, int64_t frames, int64_t channels);
VHOST_API bool buffer_rename(vel_buffer *b, const char *name);
VHOST_API void buffer_free(vel_buffer *b);
VHOST_API int64_t buffer_channels(const vel_buffer *b);
VHOST_API int64_t buffer_frames(const vel_buffer *b);
VHOST_API double buffer_rate(const vel_buffer *b);

// The interleaved samples (frames * channels floats), for reading; valid
// until the buffer changes size or goes away.
VHOST_API const float *buffer_samples(const vel_buffer *b);

// Audio files, through libsndfile.  Reading takes size, channels, rate,
// channel map and format from the file ("-" reads standard input).  On
// failure nothing changes, the result is false or null, and *error says why.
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
// Writes b to path through a temporary file beside it, renamed into place
// only when the whole write succeeded: a failed write leaves any earlier
// file of that name as it was and no partial file.  "-" writes standard
// output once the file is complete.  The channel map of the file b was read
// from goes along where the container stores one.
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
