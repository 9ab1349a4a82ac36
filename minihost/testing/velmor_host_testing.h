// What only tests ask of the minimal host: the console read back, the trace
// of host calls, listeners, the lock-failure switch, and live counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor_host.h"

namespace vhost {

VHOST_API std::vector<std::string> console_lines();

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

// The host's own gensym, which leaves no trace entry.
VHOST_API vel_symbol *intern(const char *text);

// Memory, objects and classes.
VHOST_API int64_t live_blocks();
VHOST_API int64_t live_objects(const char *class_name);
VHOST_API bool object_is_live(const void *object);
VHOST_API vel_class *object_class(const void *object);
VHOST_API vel_argtype method_type(const vel_class *c, const char *name);
VHOST_API std::vector<std::string> method_names(const vel_class *c);
// Makes an instance through the class: runs its new function with the name
// (null for none) and checks that an instance of the class came back.
VHOST_API void *object_new(vel_class *c, vel_symbol *name);

// Buffers.  buffer_data is the sample memory, for the test's own use outside
// the lock protocol.
VHOST_API float *buffer_data(vel_buffer *b);
VHOST_API void buffer_set_lock_fails(vel_buffer *b, bool fails);
VHOST_API int64_t buffer_lock_users(const vel_buffer *b);
VHOST_API int64_t live_buffer_refs();

}  // namespace vhost
