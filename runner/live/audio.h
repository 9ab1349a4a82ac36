// The live host's audio objects: what JACK's process thread does each period
// for the buffer played (--play) and the one recorded (--record), and the
// state it shares with the script's thread.
//
// The process thread is real-time: it allocates nothing, takes no lock that
// can wait, makes no system call, calls no engine and posts no line.  It
// reaches a buffer only through the host's operations, under the sample
// lock taken with buffer_lock_nowait; when the lock cannot be had (a change
// of the buffer is under way, or no buffer has the name) the period is
// silence, or is not recorded, and is counted.  What it shares with the
// script's thread are atomics: the buffer bound to the track's name (set on
// the script's thread from the host's notices), the position, the state,
// and the counts.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "velmor_host.h"

namespace vrun {

enum class TrackState : int {
    Stopped,  // by the script, or before the script starts
    Playing,  // playing, or recording
    Ended,    // reached its end (played through, or recorded all it could)
};

struct Track {
    enum class Kind { Play, Record };

    // Set on the script's thread before the client is activated; read-only
    // after.
    Kind kind = Kind::Play;
    std::string name;                  // the buffer's
    std::vector<jack_port_t *> ports;  // out_1... or in_1..., one a channel
    // The ports' memory in the period under way: the process thread's alone.
    std::vector<float *> port_buffers;
    bool loop = false;
    int64_t asked = INT64_MAX;  // frames to record at most

    // The script's thread writes these, the process thread reads them.
    std::atomic<vel_buffer *> buffer{nullptr};  // bound to name, or null
    std::atomic<int64_t> position{0};  // the next frame to play or record
    std::atomic<TrackState> state{TrackState::Stopped};

    // The process thread counts these.
    std::atomic<int64_t> silent_periods{0}, silent_frames{0};  // the buffer was not had
    std::atomic<int64_t> recorded{0};   // frames recorded
    std::atomic<int64_t> widest{0};     // the most channels the buffer had while played
};

// What the process callback is given: the tracks, fixed before activation.
struct Tracks {
    Track play, record;
    std::atomic<int64_t> xruns{0};
    std::atomic<bool> server_gone{false};
};

// JACK's callbacks; arg is the Tracks.
int process_period(jack_nframes_t frames, void *arg);
int count_xrun(void *arg);
void server_shut_down(void *arg);

}  // namespace vrun
