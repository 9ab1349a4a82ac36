// The live host of one run of velmor-run: a JACK client that plays one
// buffer (--play) and records into another (--record) while the script
// runs.  Opened before the script, so that a missing server or port ends
// the run with status 2 before anything runs; started as the script starts;
// finished once the run loop is done, with its notes.
//
// Each track is owned on the script's thread by a host object with a buffer
// reference, as a real host's audio objects are: the host's notices bind
// and unbind it, and what it is bound to is handed to the process thread
// (audio.h).  While the client is open, a signal that ends the run (SIGINT,
// SIGTERM and the others of ending_signals()) closes it first; nothing is
// written.
#pragma once

#include <jack/jack.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio.h"
#include "live_options.h"

namespace vrun {

class Live {
  public:
    // The client with its ports, active and connected as o asks; null with
    // *error the one line to show when it cannot be had.
    static std::unique_ptr<Live> open(const LiveOptions &o, bool quiet, std::string *error);
    ~Live();
    Live(const Live &) = delete;
    Live &operator=(const Live &) = delete;

    // The script starts: so do the tracks.
    void start();
    // Whether a track still plays or records, with the server there.
    bool busy() const;
    // The tracks stop and the client closes; the notes of what happened
    // (xruns, periods of silence, a recording that fell short) follow.
    void finish(bool quiet);

    // The track of a --play or --record buffer of that name, or null.
    Track *track_named(const std::string &name);
    double rate() const { return rate_; }

  private:
    explicit Live(const LiveOptions &o) : o_(o) {}
    bool open_client(std::string *error);
    bool add_track(Track &t, Track::Kind kind, const LiveTrackOptions &to, std::string *error);
    bool connect(Track &t, const LiveTrackOptions &to, bool quiet, std::string *error);
    void wait_for_connections(bool quiet);
    void close_client();
    void watch_signals();
    void stop_watching_signals();
    void note_track(const Track &t, bool quiet) const;

    LiveOptions o_;
    Tracks tracks_;
    void *owners_[2] = {nullptr, nullptr};  // the host objects of play and record
    std::mutex client_mutex_;  // the client is closed once, by finish or a signal
    jack_client_t *client_ = nullptr;
    double rate_ = 0;
    int64_t period_ = 0;
    int64_t record_rate_was_ = 0;
    // The connections made, each a port of ours and the other end's name.
    std::vector<std::pair<jack_port_t *, std::string>> connected_;
    int signal_pipe_[2] = {-1, -1};
    std::thread signal_watcher_;
    bool finished_ = false;
};

}  // namespace vrun
