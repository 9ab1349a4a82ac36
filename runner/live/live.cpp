// The live host of one run (live.h).
#include "live.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "jack_library.h"
#include "report.h"
#include "streams.h"
#include "velmor_safe_write.h"

namespace vrun {

namespace {

// The host object that owns a track's buffer reference, as a real host's
// audio object owns one: it is told of the buffer on the script's thread,
// and hands what it is bound to on to the process thread.
struct TrackOwner {
    vel_object header;
    Track *track;
    // Owned here: owner_free gives it back when the owner is freed.
    vel_bufref *ref;
};

// The reference must take the notice first: only then does buffer_ref_getobject give the binding
// as it is after the change. The release store pairs with the acquire loads in play_period and
// record_period; a null stored here makes their periods count as silent.
void *owner_notify(void *object, vel_symbol *sender_name, vel_symbol *message, void *sender,
                   void *data) {
    auto *owner = static_cast<TrackOwner *>(object);
    buffer_ref_notify(owner->ref, sender_name, message, sender, data);
    owner->track->buffer.store(buffer_ref_getobject(owner->ref), std::memory_order_release);
    return nullptr;
}

// Frees the reference alone and leaves the track's buffer pointer as it stands, so the process
// thread must have ended its work before an owner goes; ~Live closes the client first for this.
void owner_free(void *object) { object_free(static_cast<TrackOwner *>(object)->ref); }

vel_class *owner_class() {
    // Made by the first call and kept in the static, so that later calls give the same class.
    static vel_class *c = [] {
        vel_class *made = class_new("velmor-run~track", nullptr, reinterpret_cast<vel_method>(owner_free),
                                    sizeof(TrackOwner), nullptr, VEL_ARG_END);
        class_addmethod(made, reinterpret_cast<vel_method>(owner_notify), "notify", VEL_ARG_DIRECT,
                        VEL_ARG_END);
        return made;
    }();
    return c;
}

// The owner keeps the track's address, so the track must stay where it is for as long as the owner
// lives.
void *own_track(Track &t) {
    auto *owner = static_cast<TrackOwner *>(object_alloc(owner_class()));
    owner->track = &t;
    owner->ref = buffer_ref_new(owner, gensym(t.name.c_str()));
    // The process thread reads only this pointer, so the binding found at creation is stored at
    // once; owner_notify replaces it on later changes.
    t.buffer.store(buffer_ref_getobject(owner->ref), std::memory_order_release);
    return owner;
}

void no_jack_message(const char *) {}

// For the error message only. A variable that is set but empty counts as not set.
std::string server_name() {
    const char *named = std::getenv("JACK_DEFAULT_SERVER");
    return named && *named ? named : "default";
}

// "3 periods (768 frames)".
std::string periods_text(int64_t periods, int64_t frames) {
    return plural(periods, "period", "periods") + " (" + plural(frames, "frame", "frames") + ")";
}

// The handlers of the signals that end a run (ending_signals()) before the
// live run's took their place, and where the live run's handler writes the
// signal's number for the watcher.
std::vector<std::pair<int, struct sigaction>> handlers_before;
// While this is -1, a write by the handler fails and does nothing else.
std::atomic<int> signal_write_fd{-1};

// Keeps to write, which a signal handler may call. The signal may land between a failed call and
// the code that reads its errno, so errno is put back. A failed write is passed over, as nothing
// can be done about it here.
extern "C" void pass_signal_on(int signal_number) {
    unsigned char byte = static_cast<unsigned char>(signal_number);
    int saved = errno;
    if (write(signal_write_fd.load(), &byte, 1) < 0) {
    }
    errno = saved;
}

}  // namespace

// The order matters: the library comes before any jack() call, and the tracks have their ports
// before activation, since the process thread reads them without a lock. On each early return the
// unique_ptr destroys what was built so far, the client included. Periods that run before start()
// find the tracks Stopped: they play silence and record nothing.
std::unique_ptr<Live> Live::open(const LiveOptions &o, bool quiet, std::string *error) {
    if (!load_jack(error)) return nullptr;
    std::unique_ptr<Live> live(new Live(o));
    if (!live->open_client(error)) return nullptr;
    if (o.play.given() && !live->add_track(live->tracks_.play, Track::Kind::Play, o.play, error))
        return nullptr;
    if (o.record.given() &&
        !live->add_track(live->tracks_.record, Track::Kind::Record, o.record, error))
        return nullptr;
    jack_client_t *c = live->client_;
    // JACK takes callbacks only while the client is inactive, so all three are set before
    // activate.
    jack().set_process_callback(c, process_period, &live->tracks_);
    jack().set_xrun_callback(c, count_xrun, &live->tracks_);
    jack().on_shutdown(c, server_shut_down, &live->tracks_);
    if (jack().activate(c) != 0) {
        *error = "cannot activate the JACK client " + std::string(jack().get_client_name(c));
        return nullptr;
    }
    // Connecting has to follow activation: JACK refuses connections for the ports of an inactive
    // client.
    if (o.play.given() && !live->connect(live->tracks_.play, o.play, quiet, error)) return nullptr;
    if (o.record.given() && !live->connect(live->tracks_.record, o.record, quiet, error))
        return nullptr;
    live->wait_for_connections(quiet);
    live->watch_signals();
    return live;
}

// The watcher thread goes first, since it may itself close the client. The client closes next,
// which ends the process callbacks, and only then are the owners of the buffer references freed.
// After finish() the first two steps find nothing left to do.
Live::~Live() {
    stop_watching_signals();
    close_client();
    for (void *&owner : owners_) {
        object_free(owner);
        owner = nullptr;
    }
}

bool Live::open_client(std::string *error) {
    if (!o_.jack_messages) {
        // These functions belong to the whole process, not to a client, and are set before
        // client_open so that they also cover what a failed opening would print.
        jack().set_error_function(no_jack_message);
        jack().set_info_function(no_jack_message);
    }
    const std::string &first = o_.play.given() ? o_.play.option : o_.record.option;
    // JACK's size counts the terminating null: with a size of 64, a name of 63 bytes passes and
    // one of 64 is refused.
    if (o_.client_name.size() >= size_t(jack().client_name_size())) {
        *error = o_.client_given + ": a JACK client name has at most " +
                 std::to_string(jack().client_name_size() - 1) + " bytes";
        return false;
    }
    // The user's server, never one started for the run; a name given is
    // taken as it is, or not at all, so that other clients can find it.
    int options = JackNoStartServer | (o_.client_name_given ? JackUseExactName : 0);
    jack_status_t status{};
    client_ = jack().client_open(o_.client_name.c_str(), jack_options_t(options), &status);
    if (client_) {
        // Read before any track is added: add_track turns seconds into frames with this rate and
        // compares the buffer's rate with it.
        rate_ = jack().get_sample_rate(client_);
        period_ = jack().get_buffer_size(client_);
        return true;
    }
    // The status is a set of bits, so several may be on; a name clash is looked for first, then a
    // server that cannot be reached.
    if (status & JackNameNotUnique)
        *error = o_.client_given + ": the JACK server has a client of that name already";
    else if (status & (JackServerFailed | JackServerError))
        *error = first + ": no JACK server is running (server " + server_name() +
                 "; JACK_DEFAULT_SERVER names another)";
    else
        *error = first + ": the JACK server refused a client (status " +
                 std::to_string(int(status)) + ")";
    return false;
}

// Registers one port for each channel the buffer has now, and the number stays fixed for the run.
// A track that was not asked for keeps an empty port list, which is how process_period, start,
// busy, track_named and finish tell it apart.
bool Live::add_track(Track &t, Track::Kind kind, const LiveTrackOptions &to,
                     std::string *error) {
    vel_buffer *b = vhost::buffer_find(to.name.c_str());
    const int64_t channels = b ? vhost::buffer_channels(b) : 0;
    // A missing buffer and one without channels end in the same message.
    if (channels == 0) {
        *error = to.option + ": buffer " + to.name + " has no channels";
        return false;
    }
    t.kind = kind;
    t.name = to.name;
    const bool play = kind == Track::Kind::Play;
    t.loop = play && o_.loop;
    for (int64_t c = 1; c <= channels; ++c) {
        std::string port = (play ? "out_" : "in_") + std::to_string(c);
        jack_port_t *p = jack().port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            play ? JackPortIsOutput : JackPortIsInput, 0);
        if (!p) {
            *error = to.option + ": the JACK server refused port " + port;
            return false;
        }
        // A port's index is its channel's index from 0, which play_frames and record_frames rely
        // on: out_1 is ports[0] and plays channel 0.
        t.ports.push_back(p);
    }
    // Sized here so that fetch_ports only fills it in and the process thread allocates nothing.
    t.port_buffers.assign(t.ports.size(), nullptr);
    if (!play) {
        // 2.5 seconds at 48000 Hz make 120000 frames. Without a length, asked stays at INT64_MAX
        // and the buffer's end alone bounds the recording.
        if (o_.record_seconds > 0) t.asked = std::llround(o_.record_seconds * rate_);
        // What is recorded is at the server's rate, and so is the buffer.
        double rate = vhost::buffer_rate(b);
        // The samples are stored as they come, so the rate is what gives them their right speed.
        // The old one, such as 44100, is kept for the note after the run; zero there means that
        // nothing was changed.
        if (rate != rate_) {
            vel_atom a;
            atom_setfloat(&a, rate_);
            object_method_typed(b, gensym("sr"), 1, &a, nullptr);
            record_rate_was_ = std::llround(rate);
        }
    } else if (vhost::buffer_rate(b) != rate_) {
        // Nothing is resampled: play_frames hands over one buffer frame for each server frame, so
        // a 44100 Hz buffer on a 48000 Hz server sounds about 1.09 times as fast.
        note_line(false, "note: " + to.option + ": the buffer's rate is " +
                             std::to_string(std::llround(vhost::buffer_rate(b))) +
                             " Hz; it plays at the JACK server's " +
                             std::to_string(std::llround(rate_)) + " Hz");
    }
    // Made last, so that a track refused above leaves no owner behind. Slot 0 is the played
    // track's, slot 1 the recorded one's.
    owners_[play ? 0 : 1] = own_track(t);
    return true;
}

// The track's ports to those named, or to the system's in order; a port of
// ours left without a system port to go to gets a note.
bool Live::connect(Track &t, const LiveTrackOptions &to, bool quiet, std::string *error) {
    if (to.no_connect) return true;
    const bool play = t.kind == Track::Kind::Play;
    std::vector<std::string> targets = to.connect;
    if (targets.empty()) {
        // Directions are as the server sees them: the playback ports of the hardware are inputs,
        // its capture ports outputs.
        const char **system = jack().get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsPhysical |
                                                 (play ? JackPortIsInput : JackPortIsOutput));
        // The array ends with a null pointer, and is itself null when no port matches.
        for (const char **p = system; p && *p; ++p) targets.emplace_back(*p);
        jack().free(system);
        // With 4 ports and 2 system ports, the first two are connected and the note counts 2 left
        // over. Surplus system ports go unused.
        if (targets.size() < t.ports.size())
            note_line(quiet, "note: " + to.option + ": " +
                                 plural(int64_t(t.ports.size() - targets.size()), "port", "ports") +
                                 " left unconnected: the JACK server has " +
                                 plural(int64_t(targets.size()),
                                        play ? "playback port" : "capture port",
                                        play ? "playback ports" : "capture ports"));
    } else if (targets.size() > t.ports.size()) {
        *error = "--connect " + to.connect.front() + "...: " +
                 plural(int64_t(targets.size()), "port", "ports") + " for the " +
                 plural(int64_t(t.ports.size()), "port", "ports") + " of " + to.option;
        return false;
    }
    // Stops at the shorter list, so fewer names than ports leave the last ports unconnected.
    for (size_t i = 0; i < t.ports.size() && i < targets.size(); ++i) {
        const char *ours = jack().port_name(t.ports[i]);
        // Asked first, so that a mistyped name gets its own message and not that of a failed
        // connection.
        if (!jack().port_by_name(client_, targets[i].c_str())) {
            *error = to.option + ": no JACK port named " + targets[i];
            return false;
        }
        // jack_connect takes the source first and the destination second, so the order turns round
        // for recording.
        int failed = play ? jack().connect(client_, ours, targets[i].c_str())
                          : jack().connect(client_, targets[i].c_str(), ours);
        // EEXIST means that the two are connected already, which is as good as success; the pair
        // is still waited for.
        if (failed && failed != EEXIST) {
            *error = to.option + ": cannot connect " + (play ? ours : targets[i]) + " to " +
                     (play ? targets[i] : ours);
            return false;
        }
        connected_.emplace_back(t.ports[i], targets[i]);
    }
    return true;
}

// jack_connect returns once the server has taken a connection, which is in
// effect from the cycle in which the server next switches to its new graph:
// until then a period's input lacks it and what plays does not reach it.
// Playing and recording start with the script, so the run waits (bounded by
// time, for a server that runs no cycle) until every connection is in the
// graph that runs.
void Live::wait_for_connections(bool quiet) {
    constexpr auto kLongest = std::chrono::seconds(5);
    const auto until = std::chrono::steady_clock::now() + kLongest;
    for (;;) {
        // Counted afresh each round. With no connections 0 equals 0, and the run goes on at once.
        size_t in_effect = 0;
        for (const auto &[ours, other] : connected_)
            in_effect += jack().port_connected_to(ours, other.c_str()) ? 1 : 0;
        if (in_effect == connected_.size()) return;
        if (std::chrono::steady_clock::now() >= until) {
            strict_note(quiet, "note: the JACK server had " +
                                   std::to_string(connected_.size() - in_effect) + " of " +
                                   plural(int64_t(connected_.size()), "connection",
                                          "connections") +
                                   " still to make after 5 s; playing and recording started "
                                   "without waiting for them");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// From here on process_period moves the tracks; before this, position stays where it is.
void Live::start() {
    for (Track *t : {&tracks_.play, &tracks_.record})
        if (!t->ports.empty()) t->state.store(TrackState::Playing, std::memory_order_release);
}

bool Live::busy() const {
    // Asked first: once the server is gone no period runs, so a track would stay Playing and the
    // event loop would never end.
    if (tracks_.server_gone.load(std::memory_order_acquire)) return false;
    for (const Track *t : {&tracks_.play, &tracks_.record})
        if (!t->ports.empty() && t->state.load(std::memory_order_acquire) == TrackState::Playing)
            return true;
    return false;
}

// When both tracks use the same buffer name, the played one is found.
Track *Live::track_named(const std::string &name) {
    for (Track *t : {&tracks_.play, &tracks_.record})
        if (!t->ports.empty() && t->name == name) return t;
    return nullptr;
}

void Live::close_client() {
    // Both the script's thread and the signal watcher come here. The second waits until the first
    // has closed the client, then finds it null and returns.
    std::lock_guard<std::mutex> lock(client_mutex_);
    if (!client_) return;
    // Once this returns, no process callback runs any more.
    jack().deactivate(client_);
    jack().client_close(client_);
    client_ = nullptr;
}

void Live::finish(bool quiet) {
    if (finished_) return;
    finished_ = true;
    stop_watching_signals();
    // Closed before the counts are read, so that the notes below give final figures.
    close_client();
    if (tracks_.server_gone.load())
        strict_note(quiet, "note: the JACK server stopped during the run; playing and recording "
                           "ended with it");
    if (int64_t xruns = tracks_.xruns.load())
        strict_note(quiet, "note: " + plural(xruns, "xrun", "xruns") +
                               " (JACK's cycle ran late: what played or was recorded may have "
                               "dropped out)");
    for (const Track *t : {&tracks_.play, &tracks_.record})
        if (!t->ports.empty()) note_track(*t, quiet);
}

void Live::note_track(const Track &t, bool quiet) const {
    const bool play = t.kind == Track::Kind::Play;
    const std::string &option = play ? o_.play.option : o_.record.option;
    if (int64_t periods = t.silent_periods.load())
        strict_note(quiet, "note: " + option + ": " + periods_text(periods, t.silent_frames) +
                               (play ? " of silence" : " not recorded") +
                               " while the buffer could not be had (it was being changed, or "
                               "no buffer had the name)");
    // The ports were fixed when the track was added, so channels the script added later had no
    // port to go to.
    if (play && t.widest > int64_t(t.ports.size()))
        strict_note(quiet, "note: " + option + ": the buffer had " +
                               plural(t.widest, "channel", "channels") + " at times; only " +
                               plural(int64_t(t.ports.size()), "port", "ports") +
                               " played them");
    if (play) return;
    if (record_rate_was_)
        note_line(quiet, "note: " + option + ": the buffer's rate is now the JACK server's " +
                             std::to_string(std::llround(rate_)) + " Hz (it was " +
                             std::to_string(record_rate_was_) + " Hz)");
    // Looked up again by name, so the room is that of the buffer as it is at the end of the run;
    // none of that name gives 0.
    const vel_buffer *b = vhost::buffer_find(t.name.c_str());
    const int64_t room = b ? vhost::buffer_frames(b) : 0;
    // Without a length the whole buffer was asked for. With 96000 frames asked and a buffer of
    // 48000 that was filled, the note says that 48000 were recorded and that the buffer holds no
    // more.
    const int64_t wanted = o_.record_seconds > 0 ? t.asked : room;
    const int64_t recorded = t.recorded.load();
    if (recorded >= wanted) return;
    // A stop by the script is tested first, so it is the reason given even when the buffer was too
    // short as well.
    std::string why = t.state == TrackState::Stopped ? "the script stopped it"
                      : room < wanted && t.position >= room
                          ? "the buffer holds " + plural(room, "frame", "frames")
                          : "the run ended first";
    strict_note(quiet, "note: " + option + ": recorded " + std::to_string(recorded) + " of the " +
                           plural(wanted, "frame", "frames") + " asked (" + why + ")");
}

// A signal that ends the run reaches a thread of ours through a pipe: the
// handler only writes its number.  The thread closes the client, removes
// what temporary files there are, and ends the process by the signal.
void Live::watch_signals() {
    // Without a pipe the run goes on with the signal handlers it had.
    if (pipe2(signal_pipe_, O_CLOEXEC) != 0) return;
    // Stored before the first handler is put in place, so that no signal finds it still -1.
    signal_write_fd.store(signal_pipe_[1]);
    struct sigaction action = {};
    action.sa_handler = pass_signal_on;
    // Blocks other signals on the thread while the handler runs there.
    sigfillset(&action.sa_mask);
    for (int signal_number : ending_signals()) {
        struct sigaction before;
        // A signal that was ignored when the run began, as under nohup, stays ignored.
        if (sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
            continue;
        if (sigaction(signal_number, &action, nullptr) == 0)
            handlers_before.emplace_back(signal_number, before);
    }
    // An ordinary thread may wait for the client's mutex and remove files, which a signal handler
    // may not.
    signal_watcher_ = std::thread([this] {
        unsigned char byte = 0;
        for (;;) {
            ssize_t n = read(signal_pipe_[0], &byte, 1);
            if (n < 0 && errno == EINTR) continue;
            // Signal numbers start at 1, which leaves a zero byte free for stop_watching_signals
            // to end the thread with.
            if (n <= 0 || byte == 0) return;
            close_client();
            vhost::SafeWrite::remove_pending();
            // With the default action back in place, raising the signal ends the process as killed
            // by it, which is what its parent then sees.
            signal(byte, SIG_DFL);
            raise(byte);
        }
    });
}

void Live::stop_watching_signals() {
    if (signal_pipe_[0] < 0) return;
    // The old handlers come back before the pipe is closed, so that a later signal does not write
    // to a closed descriptor.
    for (const auto &[signal_number, before] : handlers_before)
        sigaction(signal_number, &before, nullptr);
    handlers_before.clear();
    const unsigned char stop = 0;
    // Wakes the watcher from its read. Bytes leave the pipe in order, so a signal number written
    // earlier is still acted on before the zero.
    if (write(signal_pipe_[1], &stop, 1) < 0) {
    }
    // The pipe may be closed only after the thread has ended, since it reads from it.
    if (signal_watcher_.joinable()) signal_watcher_.join();
    signal_write_fd.store(-1);
    close(signal_pipe_[0]);
    close(signal_pipe_[1]);
    // Marks the watching as over, so that a second call, from the destructor after finish(),
    // returns at once.
    signal_pipe_[0] = signal_pipe_[1] = -1;
}

}  // namespace vrun
