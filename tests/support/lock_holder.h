// Holds a buffer's sample lock on a thread of its own, as an audio thread
// would, for a while; the host's changes to the buffer must wait for it.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "velmor_host_testing.h"

class LockHolder {
  public:
    // Returns once the lock is held.
    LockHolder(vel_buffer *b, std::chrono::milliseconds hold) {
        thread_ = std::thread([this, b, hold] {
            buffer_locksamples(b);
            std::this_thread::sleep_for(hold);
            released_ = true;
            buffer_unlocksamples(b);
        });
        while (vhost::buffer_lock_users(b) == 0) std::this_thread::yield();
    }
    ~LockHolder() { thread_.join(); }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    // Whether the holder has let go.
    bool released() const { return released_; }

  private:
    std::atomic<bool> released_{false};
    std::thread thread_;
};
