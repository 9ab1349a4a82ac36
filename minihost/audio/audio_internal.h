// What the parts of libVelmorAudio share: the records behind buffer objects
// and references, and the wait that every change of a buffer by the host
// starts with.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "host_internal.h"

// A buffer's record.  The host changes a buffer (its samples, sizes, name)
// only on the thread that drives it, and only while holding `mutex` with no
// sample lock held, from the wait through the change; any thread may lock
// its samples.  The counts, rate and marks are atomic, so that any thread may
// ask them; the sample pointer and the name are read under the mutex off the
// driving thread.  A freed buffer's record stays, its header marked, so that
// a reference that missed the notice is caught.
struct vel_buffer {
    vel_object header;
    vel_symbol *name = nullptr;
    std::atomic<int64_t> channels{0};
    std::atomic<int64_t> frames{0};
    std::atomic<double> rate{0};
    float *samples = nullptr;  // frames * channels floats, interleaved; never null while live
    mutable std::mutex mutex;  // guards holders and waiters, and the changes above
    std::condition_variable released;      // signalled when the last holder lets go
    std::vector<std::thread::id> holders;  // one entry per sample lock held
    int waiters = 0;                       // threads waiting for holders to let go
    std::atomic<int64_t> changes{0};
    std::atomic<bool> lock_fails{false};
    // What the file the buffer was last read from held, for writing it back
    // alike: its libsndfile format (0 for a buffer made empty), and its
    // channel map (SF_CHANNEL_MAP_* per channel; empty when it gave none).
    // Changed by the driving thread alone.
    int source_format = 0;
    std::vector<int> channel_map;
};

struct vel_bufref {
    vel_object header;
    void *owner;
    vel_symbol *name;
    vel_buffer *buffer;  // bound buffer, or null
    // The other live references of the same name, in no particular order.
    vel_bufref *prev_of_name;
    vel_bufref *next_of_name;
};

namespace vhost_audio {

vel_class *buffer_class();
// Waits until nobody holds b's sample lock and keeps its mutex until the
// result goes, so that no holder comes in while the host changes b; holding
// the lock on this thread is a protocol error, since the wait would never end.
std::unique_lock<std::mutex> wait_for_lock(vel_buffer *b, const char *op);
// Gives b a zero-filled sample block of frames x channels, keeping the
// samples of the frames and channels that remain, and counts a change; for a
// caller holding what wait_for_lock gave.  False, with nothing changed, for
// impossible sizes.
bool resize_held(vel_buffer *b, int64_t frames, int64_t channels);
// Tells b's references that it changed size; for a caller no longer holding.
void notify_resized(vel_buffer *b);
// The three above in order.
bool resize(vel_buffer *b, int64_t frames, int64_t channels);
// Gives back a buffer's sample block, however it was made: from malloc (the
// blocks of files read) or by the host's sample-block allocation.
void free_block(float *samples);
// Registers the messages that buffer objects understand.
void add_buffer_messages(vel_class *c);
// Tells the host's file progress listener, if any, how far a read or write of
// path has come.
void file_progress(const char *path, bool writing, int64_t done, int64_t total);

}  // namespace vhost_audio
