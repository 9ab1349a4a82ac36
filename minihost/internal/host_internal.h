// What the two libraries of the minimal host share and nobody else sees: the
// trace of module calls, the host's own interning and class making, and the
// registration of objects the host made itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "velmor_host_testing.h"

namespace vhost {

[[noreturn]] VHOST_API void protocol_error(const std::string &what);
VHOST_API void post(const std::string &line);

// The trace: while it is off, an operation pays one relaxed load of this flag
// and builds nothing.  Entries may come from any thread.
VHOST_API extern std::atomic<bool> tracing;
inline bool trace_on() { return tracing.load(std::memory_order_relaxed); }
VHOST_API void trace_record(const char *name);
VHOST_API void trace_record(const char *name, const char *arg);
VHOST_API void trace_record(const char *name, int64_t arg);
inline void trace(const char *name) {
    if (trace_on()) trace_record(name);
}
inline void trace(const char *name, const char *arg) {
    if (trace_on()) trace_record(name, arg);
}
inline void trace(const char *name, int64_t arg) {
    if (trace_on()) trace_record(name, arg);
}

// The host's own versions of class_new and class_addmethod: they leave no
// trace entry, since the trace is of what a module calls.
VHOST_API vel_symbol *sentinel_symbol();
VHOST_API vel_class *make_class(const char *name, vel_free_fn freefn, int64_t size);
VHOST_API void add_method(vel_class *c, const char *name, vel_method fn, vel_argtype type);
// Instances of a host-owned class are released by the host alone;
// object_free of one is a protocol error.
VHOST_API void set_host_owned(vel_class *c);

// Registers memory the host made itself as a live object of class c: writes
// the header (the class, then the live mark) and counts the object.
VHOST_API void object_adopt(void *object, vel_class *c);
// Marks a live object's header freed and stops counting it; the memory stays
// the caller's.  A host record kept after this still tells a stale use.
VHOST_API void object_disown(void *object);
// Instances of c adopted and not yet disowned.
VHOST_API int64_t class_live_count(const vel_class *c);

// Checks made with what an object carries, never with a table: the class of
// a live object, or null for anything else (a freed header, or memory that is
// no host object).  Safe from any thread for an object that another thread
// may disown meanwhile, as long as its memory stays (host records do).
constexpr uint64_t kObjectMagic = 0x76656c6d6f72626aULL;       // "velmorbj"
constexpr uint64_t kFreedObjectMagic = 0x6672656564626a21ULL;  // "freedbj!"
inline uint64_t object_mark(const void *object) {
    return __atomic_load_n(&static_cast<const vel_object *>(object)->o_magic, __ATOMIC_ACQUIRE);
}
inline vel_class *live_class(const void *object) {
    if (!object || object_mark(object) != kObjectMagic) return nullptr;
    return static_cast<const vel_object *>(object)->o_class;
}
// Whether the header is that of a freed object of class c.
inline bool freed_of_class(const void *object, const vel_class *c) {
    return object_mark(object) == kFreedObjectMagic &&
           static_cast<const vel_object *>(object)->o_class == c;
}

}  // namespace vhost
