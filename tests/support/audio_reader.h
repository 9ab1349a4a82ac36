// An audio thread, as a host's audio callback would be: it locks a buffer's
// samples, reads them all, unlocks, over and over, through the public lock
// calls alone, and checks what a holder of the lock may rely on.
//
// The samples it expects follow one pattern: the sample of frame f and
// channel c (from 0) written in round g (from 1) is g * 65536 + f * 4 + c, so
// that every sample tells where it was written; 0 is a sample nobody wrote
// since the buffer was cleared or grown.  Frames stay below 16384, channels
// at 4 or fewer, rounds below 256: every such value is exact in a float.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velmor_host_testing.h"

inline double pattern_sample(int64_t frame, int64_t channel, int64_t round) {
    return double(round) * 65536 + double(frame) * 4 + double(channel);
}

class AudioReader {
  public:
    // Who else may write the samples while the reader holds the lock.
    //  HostOnly: nobody; only the host changes the buffer (resize, clear,
    //    normalize...), and it waits for the reader to let go.  Under one
    //    lock, every frame is then whole: its non-zero samples are the first
    //    channels, from one round.
    //  Pokes: other holders write samples while the reader reads (the lock
    //    is a use count, not exclusion), so a frame may be part old, part new
    //    round; each sample still belongs to its place in the layout.
    enum class Writers { HostOnly, Pokes };

    explicit AudioReader(vel_buffer *b) : b_(b) {
        thread_ = std::thread([this] { run(); });
    }
    ~AudioReader() { stop(); }
    AudioReader(const AudioReader &) = delete;
    AudioReader &operator=(const AudioReader &) = delete;

    // Returns once the reader is between reads and will read under the new
    // rule, so that what the caller does next never meets a read made under
    // the old one.
    void expect(Writers w) {
        wanted_.store(w, std::memory_order_release);
        while (seen_.load(std::memory_order_acquire) != w) std::this_thread::yield();
    }
    void stop() {
        stop_.store(true, std::memory_order_release);
        if (thread_.joinable()) thread_.join();
    }
    // After stop: what went wrong (the first few), how many reads were made
    // and how many distinct sizes they met.
    const std::vector<std::string> &faults() const { return faults_; }
    int64_t reads() const { return reads_; }
    size_t sizes_seen() const { return sizes_.size(); }

  private:
    void run() {
        std::vector<float> copy;
        while (!stop_.load(std::memory_order_acquire)) {
            Writers w = wanted_.load(std::memory_order_acquire);
            seen_.store(w, std::memory_order_release);
            read_once(w, copy);
            // A callback's period, short: the host's changes must still get in.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    }

    void read_once(Writers w, std::vector<float> &copy) {
        float *s = buffer_locksamples(b_);
        if (!s) return fault("the lock was refused");
        int64_t channels = buffer_getchannelcount(b_);
        int64_t frames = buffer_getframecount(b_);
        if (channels < 0 || channels > 4 || frames < 0 || frames >= 16384) {
            buffer_unlocksamples(b_);
            return fault("a size outside any the test makes: " + size_text(channels, frames));
        }
        copy.resize(size_t(channels * frames));
        if (w == Writers::Pokes)
            copy_while_poked(s, copy.data(), copy.size());
        else
            std::copy(s, s + copy.size(), copy.begin());
        // A second holder on the same thread gets the same memory.
        float *again = buffer_locksamples(b_);
        buffer_unlocksamples(b_);
        int64_t channels_after = buffer_getchannelcount(b_);
        int64_t frames_after = buffer_getframecount(b_);
        buffer_unlocksamples(b_);

        ++reads_;
        sizes_.insert({channels, frames});
        if (again != s) fault("a second lock gave other memory");
        if (channels_after != channels || frames_after != frames)
            fault("the size changed under the lock: " + size_text(channels, frames) + " then " +
                  size_text(channels_after, frames_after));
        check(copy, channels, frames, w);
    }

    // Reads that other holders' pokes may overlap, by design of the lock.
    // They are made one by one (never as a block copy, which the thread
    // checker would see), and the checker leaves them out: it is the host's
    // bookkeeping that it must find in order.
    __attribute__((no_sanitize("thread"), noinline)) static void copy_while_poked(
        const float *from, float *to, size_t n) {
        const volatile float *v = from;
        for (size_t i = 0; i < n; ++i) to[i] = v[i];
    }

    void check(const std::vector<float> &copy, int64_t channels, int64_t frames, Writers w) {
        for (int64_t f = 0; f < frames; ++f) {
            int64_t frame_round = -1;  // the round of the frame's first channel, or 0 if unwritten
            for (int64_t c = 0; c < channels; ++c) {
                double v = copy[size_t(f * channels + c)];
                int64_t round = 0;
                if (v != 0) {
                    double place = std::fmod(v, 65536);
                    if (v < 0 || v != std::floor(v) || place != double(f) * 4 + double(c))
                        return fault("frame " + std::to_string(f) + " channel " +
                                     std::to_string(c) + " of " + size_text(channels, frames) +
                                     " reads " + std::to_string(v) +
                                     ", written for another place");
                    round = int64_t(v / 65536);
                }
                if (w != Writers::HostOnly) continue;
                if (c == 0) {
                    frame_round = round;
                } else if (round != 0 && round != frame_round) {
                    return fault("frame " + std::to_string(f) + " of " +
                                 size_text(channels, frames) + " is half changed: channel " +
                                 std::to_string(c) + " from round " + std::to_string(round) +
                                 ", channel 0 from round " + std::to_string(frame_round));
                } else if (round == 0) {
                    frame_round = 0;  // the rest of the frame must be unwritten too
                }
            }
        }
    }

    static std::string size_text(int64_t channels, int64_t frames) {
        return std::to_string(channels) + "x" + std::to_string(frames);
    }
    void fault(const std::string &what) {
        if (faults_.size() < 5) faults_.push_back(what);
    }

    vel_buffer *b_;
    std::atomic<Writers> wanted_{Writers::HostOnly};
    std::atomic<Writers> seen_{Writers::HostOnly};
    std::atomic<bool> stop_{false};
    std::vector<std::string> faults_;
    int64_t reads_ = 0;
    std::set<std::pair<int64_t, int64_t>> sizes_;
    std::thread thread_;
};
