// What the parts of libVelmorAudio share: the records behind buffer objects
// and references, and the wait that every change of a buffer by the host
// starts with.  libVelmorAudioFile sees none of it, only audio_core.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "audio_core.h"
#include "host_internal.h"

// A buffer's record.  The host changes a buffer (its samples, sizes, name)
// only on the thread that drives it, the one that made it, and only while
// holding `mutex` with no sample lock held, from the wait through the
// change; any thread may lock its samples.  The counts, rate and marks are
// atomic, so that any thread may ask them; the sample pointer and the name
// are read under the mutex off the driving thread.  A freed buffer's record
// stays, its header marked, so that a reference that missed the notice is
// caught.
struct vel_buffer {
    vel_object header;
    vel_symbol *name = nullptr;
    std::atomic<int64_t> channels{0};
    std::atomic<int64_t> frames{0};
    std::atomic<double> rate{0};
    float *samples = nullptr;  // frames * channels floats, interleaved; never null while live
    // The driving thread (its token, see velmor_audio.cpp), and the sample
    // locks and changes it counts: written by that thread alone, so plain
    // loads and stores, never a read-modify-write.  A change runs on that
    // thread and refuses to start while it holds the lock, so no other
    // thread needs to see its locks to keep the protocol; other threads count
    // theirs in `users` below.
    const void *driver = nullptr;
    std::atomic<int64_t> driver_holds{0};
    std::atomic<int64_t> driver_changes{0};
    mutable std::mutex mutex;  // held by the host through a change, and by holders that wait
    std::condition_variable released;  // a change ended, or the last holder let go during one
    // The sample lock's own word, on a cache line of its own: the locks held
    // on threads other than the driving one.  A holder counts itself in, then
    // looks at `changing`; the host sets `changing`, then waits for the count
    // to reach 0.  So a lock and an unlock with no change under way are one
    // atomic add each, and which thread holds what is kept by each thread for
    // itself.
    alignas(64) std::atomic<int64_t> users{0};
    std::atomic<bool> changing{false};  // set by the host from the wait through the change
    alignas(64) std::atomic<int64_t> changes{0};  // counted on other threads than the driver
    std::atomic<bool> lock_fails{false};
    // The file library's description of the file the buffer was last read
    // from; changed by the driving thread alone.
    vhost_audio::Attachment attachment;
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
// The host's hold on a buffer through a change: its mutex, and no sample lock
// held on any thread; new holders wait until it ends.
class ChangeGuard {
  public:
    explicit ChangeGuard(vel_buffer *b);
    ~ChangeGuard();
    ChangeGuard(const ChangeGuard &) = delete;
    ChangeGuard &operator=(const ChangeGuard &) = delete;

  private:
    vel_buffer *b_;
    std::unique_lock<std::mutex> lock_;
};
// Waits until nobody holds b's sample lock and keeps it so until the result
// goes, so that no holder comes in while the host changes b; holding the
// lock on this thread is a protocol error, since the wait would never end.
ChangeGuard wait_for_lock(vel_buffer *b, const char *op);
// Counts a change of b (its samples written, or changed by the host).
void count_change(vel_buffer *b);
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

}  // namespace vhost_audio
