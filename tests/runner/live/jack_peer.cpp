// The other end of velmor-run's ports in the live tests: a JACK client that
// captures what arrives at its inputs and feeds a counting pattern to its
// outputs, from its first period on.
//
//   jack_peer --name NAME [--inputs N] [--outputs N] [--frames MAX]
//             [--capture FILE] [--misbehave]
//
// It prints "ready" on standard output once its ports exist, and ends on
// SIGTERM or SIGINT, writing what it captured (at most MAX frames, from its
// first period) to FILE as interleaved 32-bit floats.  Output channel c (from
// 0) carries feed_sample(k, c) in frame k.  --misbehave makes its process
// callback allocate, lock a mutex and write to /dev/null: the control for
// the tests that count such calls.
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jack_pattern.h"

namespace {

struct Peer {
    std::vector<jack_port_t *> inputs, outputs;
    std::vector<float> captured;  // interleaved, made before activation
    std::atomic<size_t> frames_captured{0};
    int64_t fed = 0;
    bool misbehave = false;
    std::mutex mutex;
    int dev_null = -1;
};

int process(jack_nframes_t n, void *arg) {
    auto *p = static_cast<Peer *>(arg);
    const size_t channels = p->inputs.size();
    size_t at = p->frames_captured.load(std::memory_order_relaxed);
    const size_t room = channels ? p->captured.size() / channels : 0;
    const size_t take = at < room ? std::min<size_t>(n, room - at) : 0;
    for (size_t c = 0; c < channels; ++c) {
        auto *in = static_cast<const float *>(jack_port_get_buffer(p->inputs[c], n));
        for (size_t i = 0; i < take; ++i) p->captured[(at + i) * channels + c] = in[i];
    }
    p->frames_captured.store(at + take, std::memory_order_release);
    for (size_t c = 0; c < p->outputs.size(); ++c) {
        auto *out = static_cast<float *>(jack_port_get_buffer(p->outputs[c], n));
        for (jack_nframes_t i = 0; i < n; ++i) out[i] = jack_pattern::feed_sample(p->fed + i, c);
    }
    p->fed += n;
    if (p->misbehave) {
        std::unique_ptr<int> made(new int(1));
        std::lock_guard<std::mutex> lock(p->mutex);
        if (write(p->dev_null, made.get(), 1) < 0) return 0;
    }
    return 0;
}

int fail(const std::string &what) {
    std::fprintf(stderr, "jack_peer: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string name = "peer", capture;
    size_t inputs = 0, outputs = 0, frames = 0;
    Peer peer;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--name") name = v, ++i;
        else if (a == "--inputs") inputs = std::strtoul(v, nullptr, 10), ++i;
        else if (a == "--outputs") outputs = std::strtoul(v, nullptr, 10), ++i;
        else if (a == "--frames") frames = std::strtoul(v, nullptr, 10), ++i;
        else if (a == "--capture") capture = v, ++i;
        else if (a == "--misbehave") peer.misbehave = true;
        else return fail("unknown argument " + a);
    }
    // The signals that end it are taken by sigwait, never by a handler.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    peer.captured.assign(frames * inputs, 0.0f);
    peer.dev_null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    jack_status_t status{};
    jack_client_t *client =
        jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackUseExactName), &status);
    if (!client) return fail("cannot open a JACK client (status " + std::to_string(status) + ")");
    for (size_t c = 1; c <= inputs; ++c)
        peer.inputs.push_back(jack_port_register(client, ("in_" + std::to_string(c)).c_str(),
                                                 JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    for (size_t c = 1; c <= outputs; ++c)
        peer.outputs.push_back(jack_port_register(client, ("out_" + std::to_string(c)).c_str(),
                                                  JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    jack_set_process_callback(client, process, &peer);
    if (jack_activate(client) != 0) return fail("cannot activate");
    std::printf("ready\n");
    std::fflush(stdout);

    int got = 0;
    sigwait(&ending, &got);
    jack_deactivate(client);
    jack_client_close(client);
    if (!capture.empty()) {
        FILE *f = std::fopen(capture.c_str(), "wb");
        if (!f) return fail("cannot write " + capture);
        size_t n = peer.frames_captured.load() * inputs;
        if (n && std::fwrite(peer.captured.data(), sizeof(float), n, f) != n)
            return fail("short write");
        std::fclose(f);
    }
    return 0;
}
