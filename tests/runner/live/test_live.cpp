// velmor-run playing and recording through JACK while the script runs, on a
// server of the test's own with a peer client at the other end of its
// ports: what leaves the ports and what is recorded, judged sample by
// sample; the script moving and changing what plays; where the ports
// connect; signals; notes; and the run without a server.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "live_fixture.h"

namespace runner_test {
namespace {

using jack_pattern::played_of;
using jack_pattern::played_sample;

// A buffer file of the played pattern, generation 0.
Audio played_audio(int channels, int64_t frames) {
    Audio a;
    a.channels = channels;
    a.frames = frames;
    a.rate = 48000;
    for (int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) a.samples.push_back(played_sample(f, size_t(c), 0));
    return a;
}

// The frame where the captured stream first holds a sample, or its end.
size_t first_sound(const std::vector<float> &captured, int channels) {
    size_t i = 0;
    while (i < captured.size() && captured[i] == 0) ++i;
    return i / size_t(channels);
}

// The script's function that pokes generation g into every frame of b.
const char kFill[] =
    "function fill(b, g) {\n"
    "  var n = b.framecount();\n"
    "  for (var c = 0; c < b.channelcount(); c++) {\n"
    "    var a = new Array(n);\n"
    "    for (var f = 0; f < n; f++)\n"
    "      a[f] = Math.pow(2, -23) * (g * 131072 + f + 1) * (c % 2 ? -1 : 1);\n"
    "    b.poke(c + 1, 0, a);\n"
    "  }\n"
    "}\n";

TEST_F(LiveRunner, PlaysTheBufferBitForBitAndEnds) {
    const int64_t frames = 24000;
    write_wav(path("t.wav"), played_audio(2, frames));
    start_peer(2, 0, 48000 * 4);
    Result r = run_live({"--connect", peer("in_1,in_2"), "--play", "t", "-b", "t=t.wav",
                         "-e", "post(playback.playing('t'))"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true");
    EXPECT_EQ(without_xrun_note(r.err), "");
    std::vector<float> captured = stop_peer();
    size_t start = first_sound(captured, 2);
    ASSERT_LE((start + size_t(frames)) * 2, captured.size()) << "the run ended before the sound";
    for (int64_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < 2; ++c)
            ASSERT_EQ(captured[(start + size_t(f)) * 2 + c], played_sample(f, c, 0))
                << "frame " << f << " channel " << c;
    for (size_t i = (start + size_t(frames)) * 2; i < captured.size(); ++i)
        ASSERT_EQ(captured[i], 0.0f) << "after the end, at sample " << i;
    expect_only_system_ports();
}

// Each poke is heard, exactly, from the period after the one it was made in:
// the script tells where playback was once each poke had ended.
TEST_F(LiveRunner, PokesAreHeardFromThePeriodAfter) {
    const int64_t frames = 96000;
    write_wav(path("t.wav"), played_audio(2, frames));
    write_text("script.js", std::string(kFill) +
                                "var b = new Buffer('t'), g = 0;\n"
                                "var id = setInterval(function () {\n"
                                "  fill(b, ++g);\n"
                                "  print(g, playback.position('t'));\n"
                                "  if (g === 12) clearInterval(id);\n"
                                "}, 60);\n");
    start_peer(2, 0, 48000 * 6);
    Result r = run_live({"--connect", peer("in_1,in_2"), "--play", "t", "-b", "t=t.wav",
                         "script.js"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<float> captured = stop_peer();
    size_t start = first_sound(captured, 2);
    ASSERT_LE((start + size_t(frames)) * 2, captured.size());

    // Generation g is certain from frame heard_from[g] on.
    std::vector<int64_t> heard_from(13, INT64_MAX);
    heard_from[0] = 0;
    std::istringstream lines(r.out);
    int64_t g, at;
    while (lines >> g >> at) heard_from[size_t(g)] = at + server_->period();
    EXPECT_EQ(heard_from[12] < INT64_MAX, true) << r.out;
    int64_t last = 0;
    for (int64_t f = 0; f < frames; ++f) {
        while (last < 12 && heard_from[size_t(last + 1)] <= f) ++last;
        for (size_t c = 0; c < 2; ++c) {
            jack_pattern::Played p = played_of(captured[(start + size_t(f)) * 2 + c], c);
            ASSERT_EQ(p.frame, f) << "channel " << c << ": not frame for frame";
            ASSERT_GE(p.generation, last) << "frame " << f << " channel " << c
                                          << " is of an older poke";
            ASSERT_LE(p.generation, 12);
        }
    }
}

TEST_F(LiveRunner, RecordsWhatArrivesBitForBit) {
    start_peer(0, 2, 0);
    Result r = run_live({"--connect", peer("out_1,out_2"), "--record", "r:0.5", "-n",
                         "r=2:48000", "--encoding", "float", "-w", "r=r.wav", "-e",
                         "setTimeout(function () { post(playback.position('r') > 0); }, 100)"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true");
    EXPECT_EQ(without_xrun_note(r.err), "");
    stop_peer();
    Audio a;
    ASSERT_TRUE(read_audio(path("r.wav"), &a));
    ASSERT_EQ(a.frames, 48000);
    EXPECT_EQ(a.rate, 48000);
    const int64_t first = jack_pattern::fed_frame(a.at(0, 1), 0);
    ASSERT_GE(first, 0) << "the recording starts with " << a.at(0, 1);
    for (int64_t f = 0; f < 24000; ++f)
        for (int c = 1; c <= 2; ++c)
            ASSERT_EQ(jack_pattern::fed_frame(a.at(f, c), size_t(c - 1)), first + f)
                << "frame " << f << " channel " << c;
    for (int64_t f = 24000; f < 48000; ++f) ASSERT_EQ(a.at(f, 1), 0.0f) << "frame " << f;
    expect_only_system_ports();
}

// --loop plays round; seek moves playback, stop ends it and the run.
TEST_F(LiveRunner, LoopSeekAndStop) {
    write_wav(path("t.wav"), played_audio(1, 1000));
    start_peer(1, 0, 48000 * 4);
    Result r = run_live({"--connect", peer("in_1"), "--loop", "--play", "t", "-b", "t=t.wav",
                         "-e",
                         "setTimeout(function () { playback.seek('t', 500);"
                         " post(playback.position('t'), ''); }, 150);\n"
                         "setTimeout(function () { playback.stop('t');"
                         " post(playback.playing('t')); }, 400);"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "500 false");
    std::vector<float> captured = stop_peer();
    size_t at = first_sound(captured, 1);
    ASSERT_LT(at, captured.size());
    int64_t previous = played_of(captured[at], 0).frame, jumps = 0, wraps = 0;
    EXPECT_EQ(previous, 0);
    for (++at; at < captured.size() && captured[at] != 0; ++at) {
        int64_t f = played_of(captured[at], 0).frame;
        ASSERT_GE(f, 0) << "sample " << at << " is " << captured[at];
        if (f == (previous + 1) % 1000) {
            wraps += f == 0;
        } else {
            EXPECT_EQ(f, 500) << "a jump that is not the seek, at sample " << at;
            ++jumps;
        }
        previous = f;
    }
    EXPECT_EQ(jumps, 1);
    EXPECT_GE(wraps, 2);
    for (; at < captured.size(); ++at) ASSERT_EQ(captured[at], 0.0f) << "after the stop";
}

// The script pokes, resizes, frees and makes again both the buffer that
// plays and the one that records: the run ends as the script says, with no
// fault and nothing left of the client.  (The thread sanitizer's tree runs
// this too.)
const char kChanging[] =
    "var p = new Buffer('p'), r = new Buffer('r'), round = 0;\n"
    "var id = setInterval(function () {\n"
    "  round++;\n"
    "  p.poke(1, 0, [0.5, 0.25, round / 1000]);\n"
    "  p.send('sizeinsamps', 100 + (round * 37) % 900, 1 + round % 3);\n"
    "  r.peek(1, 0, Math.min(64, r.framecount()));\n"
    "  r.send('sizeinsamps', 2000 + (round * 53) % 4000);\n"
    "  if (round % 10 === 0) { buffers.free('p'); buffers.make('p', 2, 300); }\n"
    "  if (round % 15 === 0) { buffers.free('r'); buffers.make('r', 1, 4800); }\n"
    "  if (round === 120) {\n"
    "    clearInterval(id);\n"
    "    playback.stop('p');\n"
    "    playback.stop('r');\n"
    "  }\n"
    "}, 2);\n";

TEST_F(LiveRunner, TheScriptChangesBuffersThatPlayAndRecord) {
    start_peer(2, 2, 48000 * 4);
    Result r = run_live({"--connect", peer("in_1,in_2"), "--loop", "--play", "p", "-n",
                         "p=2:4800", "--connect", peer("out_1,out_2"), "--record", "r", "-n",
                         "r=2:96000", "-e", kChanging});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("protocol error"), std::string::npos) << r.err;
    stop_peer();
    expect_only_system_ports();
}

#ifdef PLENWICK_CALLBACK_PROBE
// What the process callback calls on its thread, counted from outside by a
// preloaded library: nothing that allocates, waits or enters the kernel.
struct Probe {
    int64_t callbacks = -1, allocations = -1, waits = -1, syscalls = -1;
    std::string first;
};

Probe read_probe(const fs::path &file) {
    Probe p;
    std::ifstream in(file);
    std::string key;
    while (in >> key) {
        if (key == "callbacks") in >> p.callbacks;
        else if (key == "allocations") in >> p.allocations;
        else if (key == "waits") in >> p.waits;
        else if (key == "syscalls") in >> p.syscalls;
        else if (key == "first") in >> p.first;
        else in >> key;
    }
    return p;
}

TEST_F(LiveRunner, TheAudioThreadAllocatesWaitsAndCallsNothing) {
    start_peer(2, 2, 48000 * 4);
    const std::vector<std::string> probe = {"LD_PRELOAD=" PLENWICK_CALLBACK_PROBE,
                                            "PLENWICK_PROBE_OUT=" + path("probe.txt").string()};
    Result r = run_live({"--connect", peer("in_1,in_2"), "--loop", "--play", "p", "-n",
                         "p=2:4800", "--connect", peer("out_1,out_2"), "--record", "r", "-n",
                         "r=2:96000", "-e", kChanging},
                        probe);
    EXPECT_EQ(r.status, 0) << r.err;
    Probe seen = read_probe(path("probe.txt"));
    EXPECT_GT(seen.callbacks, 10);
    EXPECT_EQ(seen.allocations, 0) << seen.first;
    EXPECT_EQ(seen.waits, 0) << seen.first;
    EXPECT_EQ(seen.syscalls, 0) << seen.first;
    stop_peer();

    // The control: a callback that allocates, locks and writes is caught.
    test_support::ProcessOptions options{path("").string(), ""};
    options.env = probe;
    options.env.push_back(server_->env());
    test_support::Process peer(JACK_PEER, {"--name", server_->client("bad"), "--misbehave"}, options);
    ASSERT_EQ(peer.read_out_until('\n', std::chrono::seconds(10)), "ready\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer.signal(SIGTERM);
    EXPECT_EQ(peer.finish().status, 0);
    seen = read_probe(path("probe.txt"));
    EXPECT_GT(seen.callbacks, 0);
    EXPECT_GT(seen.allocations, 0);
    EXPECT_GT(seen.waits, 0);
    EXPECT_GT(seen.syscalls, 0);
}
#endif

// SIGINT and SIGTERM end a live run by the signal, the client closed first
// and nothing written.
TEST_F(LiveRunner, ASignalEndsTheRunCleanly) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        auto run = start_live({"--loop", "--play", "t", "-n", "t=1:4800", "-w", "t=out.wav", "-e",
                               "print('playing')"});
        ASSERT_EQ(run->read_out_until('\n', std::chrono::seconds(10)), "playing\n");
        run->signal(signal_number);
        Result r = run->finish();
        EXPECT_EQ(r.status, 128 + signal_number) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(fs::exists(path("out.wav")));
        expect_only_system_ports();
    }
}

// Where the ports go: the system's by default, those named, or none; the
// client's name, velmor-run's own or as given.  The script plays until the
// test writes stop.js.
TEST_F(LiveRunner, PortsConnectWhereTheyAreTold) {
    start_peer(2, 0, 0);
    struct Connected {
        std::vector<std::string> args;
        Name name;
        std::string port;
        std::vector<std::string> to;
    };
    const std::string solo = server_->client("solo");
    const Connected cases[] = {
        {{"--loop", "--play", "t"}, Name::Default, "velmor-run:out_1", {"system:playback_1"}},
        {{"--loop", "--play", "t"}, Name::Default, "velmor-run:out_2", {"system:playback_2"}},
        {{"--record", "t"}, Name::Default, "velmor-run:in_2", {"system:capture_2"}},
        {{"--loop", "--no-connect", "--play", "t"}, Name::Default, "velmor-run:out_1", {}},
        {{"--loop", "--client-name", solo, "--connect", peer("in_2,in_1"), "--play", "t"},
         Name::Own,
         solo + ":out_1",
         {peer("in_2")}},
        {{"--loop", "--client-name", solo, "--connect", peer("in_2"), "--play", "t"},
         Name::Own,
         solo + ":out_2",
         {}},
    };
    for (const Connected &c : cases) {
        SCOPED_TRACE(c.port);
        std::unique_ptr<DefaultClientNameLock> lock;
        if (c.name == Name::Default) lock = std::make_unique<DefaultClientNameLock>();
        fs::remove(path("stop.js"));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-n", "t=2:4800000", "-e",
                                 "print('ready');\n"
                                 "var id = setInterval(function () { try { load('stop.js'); }"
                                 " catch (e) { return; } clearInterval(id);"
                                 " playback.stop('t'); }, 10);"});
        auto run = start_live(args, c.name);
        ASSERT_EQ(run->read_out_until('\n', std::chrono::seconds(10)), "ready\n");
        EXPECT_EQ(server_->connections(c.port), c.to);
        write_text("stop.js", "");
        Result r = run->finish();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    stop_peer();
    expect_only_system_ports();
}

TEST_F(LiveRunner, TheEndOfARunSaysWhatFellShort) {
    const Case cases[] = {
        {"a recording longer than its buffer",
         {"--no-connect", "--record", "r:1", "-n", "r=1:4800", "-e", ""},
         "",
         0,
         "",
         "velmor-run: note: --record r:1: recorded 4800 of the 48000 frames asked (the buffer "
         "holds 4800 frames)\n"},
        {"--strict fails on it and writes nothing",
         {"--strict", "--no-connect", "--record", "r:1", "-n", "r=1:4800", "-w", "r=r.wav", "-e",
          ""},
         "",
         1,
         "",
         "velmor-run: note: --record r:1: recorded 4800 of the 48000 frames asked (the buffer "
         "holds 4800 frames)\n"
         "velmor-run: --strict: 1 note of the runner; nothing written\n"},
        {"a recording the script stopped",
         {"--no-connect", "--record", "r", "-n", "r=1:48000", "-e", "playback.stop('r')"},
         "",
         0,
         "",
         "velmor-run: note: --record r: recorded 0 of the 48000 frames asked (the script "
         "stopped it)\n"},
        {"a recording buffer's rate becomes the server's",
         {"--no-connect", "--record", "r", "-n", "r=1:4800@44100", "-e",
          "post(new Buffer('r').send('sr', 44100) === 0)"},
         "",
         0,
         "true",
         "velmor-run: note: --record r: the buffer's rate is now the JACK server's 48000 Hz (it "
         "was 44100 Hz)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = run_live(c.args);
        bool xrun = false;
        r.err = without_xrun_note(r.err, &xrun);
        // A note on xruns is one more note for --strict to count.
        const std::string counted = "--strict: 2 notes of", expected = "--strict: 1 note of";
        if (xrun && r.err.find(counted) != std::string::npos)
            r.err.replace(r.err.find(counted), counted.size(), expected);
        expect_case(r, c);
    }
    EXPECT_FALSE(fs::exists(path("r.wav")));
}

// The README's live example: a script's tone, its pitch changed every 100
// ms, recorded by a second velmor-run from the first one's port.  What was
// recorded is the tone as the script made it, sample for sample: every
// frame is the sine of one of the scale's pitches at its place in the loop.
// The script is given steps enough to play on until the recording is done,
// however long the recorder takes to start on a loaded machine, and is then
// ended by SIGINT.
TEST_F(LiveRunner, TheReadmeLiveExample) {
    const std::string ex = EXAMPLES_DIR "/", tone = server_->client("tone");
    auto player = start_live({"--client-name", tone, "--loop", "--play", "tone", "-n",
                              "tone=1:4800", ex + "live-tone.js", "6000"});
    ASSERT_EQ(player->read_out_until('\n', std::chrono::seconds(10)), "tone: 220 Hz\n");
    Result r = run_live({"--connect", tone + ":out_1", "--record", "heard:0.5", "-n",
                         "heard=1:24000", "--encoding", "float", "-w", "heard=heard.wav",
                         "--plot", "heard=heard.png", "--plot-size", "1600x240", "-e", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_xrun_note(r.err), "");
    player->signal(SIGINT);
    Result played = player->finish();
    EXPECT_EQ(played.status, 128 + SIGINT) << played.err;
    EXPECT_EQ(played.err, "");
    std::istringstream said(played.out);
    for (std::string line; std::getline(said, line);)
        EXPECT_TRUE(line.size() > 10 && line.compare(0, 6, "tone: ") == 0 &&
                    line.compare(line.size() - 3, 3, " Hz") == 0)
            << line;
    Audio heard;
    ASSERT_TRUE(read_audio(path("heard.wav"), &heard));
    ASSERT_EQ(heard.frames, 24000);
    EXPECT_TRUE(fs::exists(path("heard.png")));
    // The tone's samples as the script computes them (its sine may differ
    // from this one's in the last bit), each frame at its place in the loop.
    const int scale[] = {220, 250, 280, 290, 330, 370, 410, 440};
    auto fits = [&](int64_t f, int64_t at) {
        for (int hz : scale)
            if (std::fabs(heard.at(f, 1) - 0.25 * std::sin(2 * M_PI * hz / 48000 *
                                                            double(at % 4800))) < 1e-7)
                return true;
        return false;
    };
    // Some pitches repeat within the loop (every half of it, for 220 Hz), so
    // the place of the first frames can be ambiguous: one of the places they
    // fit must fit every frame.
    int64_t wrong_at = -1;
    for (int64_t start = 1; start < 4800; ++start) {
        bool all = true;
        for (int64_t f = 0; f < 32 && all; ++f) all = fits(f, start + f);
        if (!all) continue;
        int64_t f = 32;
        while (f < heard.frames && fits(f, start + f)) ++f;
        if (f == heard.frames) return;
        wrong_at = std::max(wrong_at, f);
    }
    FAIL() << "no place in the loop fits the recording; the best place fits up to frame "
           << wrong_at;
}

// Without a server, a live run ends before its script with one line of its
// own (none of the JACK library's); the options are checked first.
TEST_F(Runner, LiveRunsWithoutAServerAndBadLiveOptions) {
    const std::string server = absent_server_name();
    const Case cases[] = {
        {"no server", {"--play", "t", "-n", "t=1:10", "-e", "post('ran')"}, "", 2, "",
         "velmor-run: --play t: no JACK server is running (server " + server +
             "; JACK_DEFAULT_SERVER names another)\n"},
        {"no server, recording", {"--record", "r:2", "-n", "r=1:10", "-e", "post('ran')"}, "", 2,
         "",
         "velmor-run: --record r:2: no JACK server is running (server " + server +
             "; JACK_DEFAULT_SERVER names another)\n"},
        {"no buffer", {"--play", "t", "-e", ""}, "", 2, "",
         "velmor-run: --play t: no buffer named t is given with --buffer or --new\n"},
        {"two --play", {"--play", "t", "--play", "u", "-n", "t=1:1", "-e", ""}, "", 2, "",
         "velmor-run: --play u: only one --play is taken (--play t is given)\n"},
        {"one buffer played and recorded", {"--play", "t", "--record", "t", "-n", "t=1:1", "-e", ""},
         "", 2, "", "velmor-run: --record t: buffer t cannot be played and recorded at once\n"},
        {"SECONDS", {"--record", "r:0", "-n", "r=1:1", "-e", ""}, "", 2, "",
         "velmor-run: --record r:0: SECONDS must be a number above 0\n"},
        {"--loop alone", {"--loop", "-e", ""}, "", 2, "", "velmor-run: --loop: no --play is given\n"},
        {"--connect with nothing after it", {"--play", "t", "-n", "t=1:1", "--connect", "a:b", "-e", ""},
         "", 2, "", "velmor-run: --connect a:b: no --play or --record follows it\n"},
        {"an empty port", {"--connect", "a:b,", "--play", "t", "-n", "t=1:1", "-e", ""}, "", 2, "",
         "velmor-run: --connect a:b,: expected JACK port names, comma-separated\n"},
        {"--client-name alone", {"--client-name", "x", "-e", ""}, "", 2, "",
         "velmor-run: --client-name x: no --play or --record is given\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test_support::ProcessOptions options{path("").string(), ""};
        options.env = {"JACK_DEFAULT_SERVER=" + server};
        expect_case(test_support::run_process(velmor_run(), c.args, options), c);
    }
}

}  // namespace
}  // namespace runner_test
