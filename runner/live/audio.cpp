// The live host's audio objects (audio.h): everything here runs on JACK's
// process thread, and keeps to what a real-time thread may do.
#include "audio.h"

#include <algorithm>

#include "jack_library.h"

namespace vrun {

namespace {

// The samples under the lock.  The lock is a use count, not exclusion: a
// script's poke writes while this reads, and a peek reads while this
// records, by design of the host (its audio objects read as scripts write).
// Those overlapping accesses are left out of the thread checker's view, as
// the host's own test of an audio thread leaves them out; the lock's
// bookkeeping, which must be in order, stays in view.
__attribute__((no_sanitize("thread"), noinline)) void play_frames(
    const float *samples, int64_t channels, int64_t from, int64_t count, float *const *out,
    size_t ports, int64_t at) {
    for (size_t p = 0; p < ports; ++p) {
        float *to = out[p] + at;
        if (int64_t(p) >= channels) {
            std::fill(to, to + count, 0.0f);
            continue;
        }
        const float *s = samples + from * channels + int64_t(p);
        for (int64_t i = 0; i < count; ++i) to[i] = s[i * channels];
    }
}

__attribute__((no_sanitize("thread"), noinline)) void record_frames(
    float *samples, int64_t channels, int64_t from, int64_t count, const float *const *in,
    size_t ports) {
    const size_t kept = std::min<size_t>(ports, size_t(channels));
    for (size_t c = 0; c < kept; ++c) {
        float *to = samples + from * channels + int64_t(c);
        for (int64_t i = 0; i < count; ++i) to[i * channels] = in[c][i];
    }
}

void fetch_ports(Track &t, jack_nframes_t n) {
    for (size_t p = 0; p < t.ports.size(); ++p)
        t.port_buffers[p] = static_cast<float *>(jack().port_get_buffer(t.ports[p], n));
}

// The position moves on unless the script set one meanwhile, which then
// holds; the state ends unless the script stopped the track meanwhile.
void move_on(Track &t, int64_t from, int64_t to, bool ended) {
    t.position.compare_exchange_strong(from, to, std::memory_order_acq_rel);
    if (!ended) return;
    TrackState playing = TrackState::Playing;
    t.state.compare_exchange_strong(playing, TrackState::Ended, std::memory_order_acq_rel);
}

void count_silence(Track &t, jack_nframes_t n) {
    t.silent_periods.fetch_add(1, std::memory_order_relaxed);
    t.silent_frames.fetch_add(n, std::memory_order_relaxed);
}

// Frames from the position on to the ports, round to the start again with
// --loop; silence for the rest of the period.
void play_period(Track &t, jack_nframes_t n) {
    fetch_ports(t, n);
    float *const *out = t.port_buffers.data();
    int64_t done = 0;
    if (t.state.load(std::memory_order_acquire) == TrackState::Playing) {
        vel_buffer *b = t.buffer.load(std::memory_order_acquire);
        float *samples = b ? vhost::buffer_lock_nowait(b) : nullptr;
        if (!samples) {
            count_silence(t, n);
        } else {
            const int64_t channels = vhost::buffer_channels(b), frames = vhost::buffer_frames(b);
            if (channels > t.widest.load(std::memory_order_relaxed))
                t.widest.store(channels, std::memory_order_relaxed);
            const int64_t start = t.position.load(std::memory_order_acquire);
            int64_t at = start;
            bool ended = false;
            while (done < n) {
                if (at >= frames) {
                    ended = !t.loop || frames == 0;
                    if (ended) break;
                    at = 0;
                }
                const int64_t run = std::min<int64_t>(n - done, frames - at);
                play_frames(samples, channels, at, run, out, t.ports.size(), done);
                done += run;
                at += run;
            }
            vhost::buffer_unlock_nowait(b);
            move_on(t, start, at, ended);
        }
    }
    for (size_t p = 0; p < t.ports.size(); ++p) std::fill(out[p] + done, out[p] + n, 0.0f);
}

// The period's input to the buffer from the position on, up to what was
// asked and the buffer's end.  A period that cannot be recorded still
// counts as time gone: the recording stays in step with the clock.
void record_period(Track &t, jack_nframes_t n) {
    fetch_ports(t, n);
    if (t.state.load(std::memory_order_acquire) != TrackState::Playing) return;
    const int64_t start = t.position.load(std::memory_order_acquire);
    vel_buffer *b = t.buffer.load(std::memory_order_acquire);
    float *samples = b ? vhost::buffer_lock_nowait(b) : nullptr;
    if (!samples) {
        count_silence(t, n);
        const int64_t at = std::min<int64_t>(start + n, t.asked);
        move_on(t, start, at, at >= t.asked);
        return;
    }
    const int64_t channels = vhost::buffer_channels(b);
    const int64_t limit = std::min(t.asked, vhost::buffer_frames(b));
    const int64_t run = start < limit ? std::min<int64_t>(n, limit - start) : 0;
    if (channels > 0) record_frames(samples, channels, start, run, t.port_buffers.data(),
                                    t.ports.size());
    vhost::buffer_unlock_nowait(b);
    t.recorded.fetch_add(run, std::memory_order_relaxed);
    move_on(t, start, start + run, start + run >= limit);
}

}  // namespace

int process_period(jack_nframes_t frames, void *arg) {
    auto *tracks = static_cast<Tracks *>(arg);
    if (!tracks->play.ports.empty()) play_period(tracks->play, frames);
    if (!tracks->record.ports.empty()) record_period(tracks->record, frames);
    return 0;
}

int count_xrun(void *arg) {
    static_cast<Tracks *>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void server_shut_down(void *arg) {
    static_cast<Tracks *>(arg)->server_gone.store(true, std::memory_order_release);
}

}  // namespace vrun
