// The minimal Velmor host as a host program drives it: buffers, the console,
// and the class lookup that loading a module needs.  Used by the runner, the
// embedding layer and the benchmark; a module never sees it.  Audio files are
// libVelmorAudioFile's (velmor_audio_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Console.  Every line is kept until cleared, as it was posted; with echo on
// it is also written to standard error as it is posted, one line on the
// terminal, its control characters shown as escapes (console_escape).
VHOST_API void console_clear();
VHOST_API void console_set_echo(bool to_stderr);
// text with its control characters as escapes, so that it shows as one line
// and cannot move the cursor or restyle the terminal: \n, \r and \t by
// name, the other C0 characters and DEL as \xNN, and the C1 characters
// (U+0080 to U+009F, written in UTF-8) as \u00NN.  Everything else is kept
// byte for byte, a backslash included.
VHOST_API std::string console_escape(const std::string &text);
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
// How many times the buffer has changed: each change of its size or samples
// that the host made or was told of (buffer_setdirty).  Two counts that
// differ tell a host program that the buffer changed between them.
VHOST_API int64_t buffer_change_count(const vel_buffer *b);

// Called with the name of every buffer reference made, once it is made, and
// whether a buffer had that name then; null for none.  A name may come to
// have a buffer after a reference to it was made, so only a host program
// that knows no more buffers will come can call an unbound one a mistake.
using reference_listener = void (*)(const char *name, bool bound, void *data);
VHOST_API void set_reference_listener(reference_listener fn, void *data);

// The interleaved samples (frames * channels floats), for reading; valid
// until the buffer changes size or goes away.
VHOST_API const float *buffer_samples(const vel_buffer *b);

// The sample lock for a thread that must never wait (an audio thread), as
// buffer_locksamples counts it: b's samples, or null at once when a change
// of b is under way, b has been freed, its lock fails, or this thread (not
// the one that made b) holds eight buffers already.  Neither call allocates, waits, makes a system
// call or posts a line while the protocol is kept; the unlock wakes no
// change that waits, which looks again within a millisecond instead.  b
// may be a freed buffer's object (the host keeps the records of freed
// buffers).  Unlocking what this thread has not locked is a protocol error.
VHOST_API float *buffer_lock_nowait(vel_buffer *b);
VHOST_API void buffer_unlock_nowait(vel_buffer *b);

}  // namespace vhost
