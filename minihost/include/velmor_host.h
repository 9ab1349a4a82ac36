// Host-side operations of the minimal Velmor host: what the runner, the tests
// and the benchmarks use to drive the host.  A module never calls these; it
// sees only the operations declared in host/.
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
[[noreturn]] VHOST_API void protocol_error(const std::string &what);

// Console.  Every line is kept until cleared; with echo on it is also written
// to standard error as it is posted.
VHOST_API void post(const std::string &line);
VHOST_API std::vector<std::string> console_lines();
VHOST_API void console_clear();
VHOST_API void console_set_echo(bool to_stderr);
// Called with every line as it is posted, before it is echoed.
using console_listener = void (*)(const std::string &line, void *data);
VHOST_API void console_set_listener(console_listener fn, void *data);

// Called with every message that object_method_typed is asked to deliver,
// once its atoms have been checked and before the receiver acts on it, so
// that a test can see what a module sent.  Null switches it off.
using message_listener = void (*)(void *receiver, vel_symbol *message, int32_t argc,
                                  const vel_atom *argv, void *data);
VHOST_API void set_message_listener(message_listener fn, void *data);

// Trace of the host operations that a module calls, in order: the name, and
// for a few operations their main argument ("sysmem_newptrclear 32",
// "gensym abc", "object_method_typed set 3").  Off until switched on.
VHOST_API void trace_enable(bool on);
VHOST_API std::vector<std::string> trace_take();
// Used by the host libraries; nothing is built while the trace is off.
VHOST_API void trace(const char *name);
VHOST_API void trace(const char *name, const char *arg);
VHOST_API void trace(const char *name, int64_t arg);
VHOST_API bool trace_on();

// The host's own versions of gensym, class_new and class_addmethod: they
// leave no trace entry, since the trace is of what a module calls.
VHOST_API vel_symbol *intern(const char *text);
VHOST_API vel_symbol *sentinel_symbol();
VHOST_API vel_class *make_class(const char *name, vel_free_fn freefn, int64_t size);
VHOST_API void add_method(vel_class *c, const char *name, vel_method fn, vel_argtype type);
// Instances of a host-owned class are released by the host alone;
// object_free of one is a protocol error.
VHOST_API void set_host_owned(vel_class *c);

// Memory and objects.
VHOST_API int64_t live_blocks();
VHOST_API int64_t live_objects(const char *class_name);
VHOST_API bool object_is_live(const void *object);
VHOST_API vel_class *object_class(const void *object);
VHOST_API const char *class_name(const vel_class *c);
// Registers memory the host made itself as a live object of class c.
VHOST_API void object_adopt(void *object, vel_class *c);
VHOST_API void object_disown(void *object);

// Classes.  find_class looks a class up by namespace and name; find_method is
// the host's direct lookup, which also finds direct-call methods.
VHOST_API vel_class *find_class(const char *name_space, const char *name);
VHOST_API vel_method find_method(const vel_class *c, const char *name);
VHOST_API vel_argtype method_type(const vel_class *c, const char *name);
VHOST_API std::vector<std::string> method_names(const vel_class *c);
// Makes an instance through the class: runs its new function with the name
// (null for none) and checks that an instance of the class came back.
VHOST_API void *object_new(vel_class *c, vel_symbol *name);

// Buffers.  buffer_new gives null when the name is taken or the sizes are
// negative.  Resizing and freeing wait until nobody holds the sample lock.
VHOST_API vel_buffer *buffer_new(const char *name, int64_t channels, int64_t frames,
                                 double rate);
VHOST_API vel_buffer *buffer_find(const char *name);
VHOST_API bool buffer_resize(vel_buffer *b, int64_t frames, int64_t channels);
VHOST_API bool buffer_rename(vel_buffer *b, const char *name);
VHOST_API void buffer_free(vel_buffer *b);
VHOST_API const char *buffer_name(const vel_buffer *b);
VHOST_API int64_t buffer_channels(const vel_buffer *b);
VHOST_API int64_t buffer_frames(const vel_buffer *b);
VHOST_API double buffer_rate(const vel_buffer *b);
VHOST_API void buffer_set_rate(vel_buffer *b, double rate);
// The sample memory, for the host's own use outside the lock protocol.
VHOST_API float *buffer_data(vel_buffer *b);
VHOST_API void buffer_set_lock_fails(vel_buffer *b, bool fails);
VHOST_API int64_t buffer_change_count(const vel_buffer *b);
VHOST_API int64_t buffer_lock_users(const vel_buffer *b);
VHOST_API int64_t live_buffer_refs();

// Audio files, through libsndfile.  Reading takes size, channels and rate
// from the file; writing picks the format from the extension (.wav,
// .aif/.aiff, .flac), 32-bit float where the format has it.  On failure
// nothing changes, the result is false or null, and *error says why.
VHOST_API vel_buffer *buffer_load(const char *name, const char *path, std::string *error);
VHOST_API bool buffer_read_file(vel_buffer *b, const char *path, std::string *error);
VHOST_API bool buffer_write_file(vel_buffer *b, const char *path, std::string *error);

}  // namespace vhost
