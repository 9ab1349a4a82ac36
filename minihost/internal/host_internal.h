// What the two libraries of the minimal host share and nobody else sees: the
// trace of module calls, the host's own interning and class making, and the
// registration of objects the host made itself.
#pragma once

#include <cstdint>
#include <string>

#include "velmor_host_testing.h"

namespace vhost {

[[noreturn]] VHOST_API void protocol_error(const std::string &what);
VHOST_API void post(const std::string &line);

// One trace entry; nothing is built while the trace is off.
VHOST_API void trace(const char *name);
VHOST_API void trace(const char *name, const char *arg);
VHOST_API void trace(const char *name, int64_t arg);
VHOST_API bool trace_on();

// The host's own versions of class_new and class_addmethod: they leave no
// trace entry, since the trace is of what a module calls.
VHOST_API vel_symbol *sentinel_symbol();
VHOST_API vel_class *make_class(const char *name, vel_free_fn freefn, int64_t size);
VHOST_API void add_method(vel_class *c, const char *name, vel_method fn, vel_argtype type);
// Instances of a host-owned class are released by the host alone;
// object_free of one is a protocol error.
VHOST_API void set_host_owned(vel_class *c);

// Registers memory the host made itself as a live object of class c.
VHOST_API void object_adopt(void *object, vel_class *c);
VHOST_API void object_disown(void *object);

}  // namespace vhost
