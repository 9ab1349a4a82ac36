// What the parts of libVelmorAudio share: the records behind buffer objects
// and references, and the resize and lock wait that buffer messages use.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "host_internal.h"

struct vel_buffer {
    vel_object header;
    vel_symbol *name = nullptr;
    int64_t channels = 0;
    int64_t frames = 0;
    double rate = 0;
    float *samples = nullptr;  // frames * channels floats, interleaved; never null while live
    std::vector<std::thread::id> holders;  // one entry per sample lock held
    int64_t changes = 0;
    bool lock_fails = false;
    // What the file the buffer was last read from held, for writing it back
    // alike: its libsndfile format (0 for a buffer made empty), and its
    // channel map (SF_CHANNEL_MAP_* per channel; empty when it gave none).
    int source_format = 0;
    std::vector<int> channel_map;
};

struct vel_bufref {
    vel_object header;
    void *owner;
    vel_symbol *name;
    vel_buffer *buffer;  // bound buffer, or null
};

namespace vhost_audio {

vel_class *buffer_class();
// Resizes b, keeping the samples of the frames and channels that remain;
// waits for the sample lock to be free, counts a change and notifies the
// buffer's references.  False, with nothing changed, for impossible sizes.
bool resize(vel_buffer *b, int64_t frames, int64_t channels);
// Waits until nobody holds b's sample lock, before the host changes its
// samples itself; holding it on this thread is a protocol error, since the
// wait would never end.
void wait_for_lock(vel_buffer *b, const char *op);
// Registers the messages that buffer objects understand.
void add_buffer_messages(vel_class *c);
// Tells the host's file progress listener, if any, how far a read or write of
// path has come.
void file_progress(const char *path, bool writing, int64_t done, int64_t total);

}  // namespace vhost_audio
