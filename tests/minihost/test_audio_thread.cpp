// The sample lock with an audio thread: scripts poke, peek and resize a
// buffer through send while another thread locks it, reads it and unlocks,
// over and over.  The reader never meets a change half made; the host's
// changes wait for it; pokes and reads may overlap, as the lock allows.
#include <atomic>
#include <thread>

#include "audio_reader.h"
#include "fixture.h"

namespace {

class AudioThreadTest : public ScriptTest {
  protected:
    // The script side: the pattern of audio_reader.h, whole-buffer pokes, and
    // reading back what was written.
    void SetUp() override {
        ScriptTest::SetUp();
        eval(R"(
            var b = new Buffer('audio');
            function sample(f, c, g) { return g * 65536 + f * 4 + c; }
            function channels() { return b.channelcount(); }
            // A run of samples as an array, whatever its length.
            function run(c, f, n) { var r = b.peek(c, f, n); return n === 1 ? [r] : r; }
            function pokeAll(g) {
                var ch = b.channelcount(), fr = b.framecount();
                for (var c = 0; c < ch; c++) {
                    var a = new Array(fr);
                    for (var f = 0; f < fr; f++) a[f] = sample(f, c, g);
                    b.poke(c + 1, 0, a);
                }
            }
            function expectAll(fn) {
                var ch = b.channelcount(), fr = b.framecount();
                for (var c = 0; c < ch; c++) {
                    var got = run(c + 1, 0, fr);
                    for (var f = 0; f < fr; f++)
                        if (got[f] !== fn(f, c))
                            throw new Error('frame ' + f + ' channel ' + c + ' of ' + ch + 'x' +
                                            fr + ' reads ' + got[f] + ', not ' + fn(f, c));
                }
            }
            function peak() {
                var p = 0;
                for (var c = 1; c <= b.channelcount(); c++)
                    for (var v of run(c, 0, b.framecount())) p = Math.max(p, Math.abs(v));
                return p;
            }
            0)");
    }
};

TEST_F(AudioThreadTest, ScriptsChangeABufferThatAnAudioThreadReads) {
    vel_buffer *buf = make_buffer("audio", 2, 256);
    AudioReader reader(buf);

    // Rounds of whole-buffer pokes at a new size each, read back, with
    // single pokes and peeks in between; the reader reads throughout.
    reader.expect(AudioReader::Writers::Pokes);
    eval(R"(
        for (var g = 1; g <= 200; g++) {
            var ch = 1 + g % 4, fr = 1 + (g * 389) % 3000;
            if (b.send('sizeinsamps', fr, ch) !== 0) throw new Error('resize refused');
            if (b.channelcount() !== ch || b.framecount() !== fr) throw new Error('not resized');
            pokeAll(g);
            for (var i = 0; i < 50; i++) {
                var f = (i * 7919) % fr, c = i % ch;
                b.poke(c + 1, f, sample(f, c, g));
                if (b.peek(c + 1, f) !== sample(f, c, g)) throw new Error('single peek');
            }
            expectAll(function (f, c) { return sample(f, c, g); });
        }
        0)");

    // Only the host changes the buffer now: what a resize keeps stays
    // whole per frame, cleared or grown parts read 0, and an identity
    // normalize (to the present peak) changes no sample.
    reader.expect(AudioReader::Writers::HostOnly);
    eval(R"(
        for (var i = 0; i < 120; i++) {
            var ch = 1 + (i * 3) % 4, fr = 1 + (i * 577) % 3000;
            var oldCh = b.channelcount(), oldFr = b.framecount();
            var before = [];
            for (var c = 0; c < Math.min(ch, oldCh); c++)
                before.push(run(c + 1, 0, Math.min(fr, oldFr)));
            b.send('sizeinsamps', fr, ch);
            expectAll(function (f, c) {
                return c < before.length && f < before[c].length ? before[c][f] : 0;
            });
            if (i % 5 == 0) {
                b.send('normalize', peak());
                expectAll(function (f, c) {
                    return c < before.length && f < before[c].length ? before[c][f] : 0;
                });
            }
            if (i % 8 == 7) {  // a fresh whole pattern, then only host changes again
                b.send('clear');
                expectAll(function () { return 0; });
            }
            b.send('sizeinsamps', b.framecount());
        }
        0)");
    reader.expect(AudioReader::Writers::Pokes);
    eval("pokeAll(201); 0");
    reader.expect(AudioReader::Writers::HostOnly);
    // Renaming waits too; the script's Buffer follows the name.
    ASSERT_TRUE(vhost::buffer_rename(buf, "audio-renamed"));
    EXPECT_EQ(describe("channels()"), "int:-1");
    ASSERT_TRUE(vhost::buffer_rename(buf, "audio"));
    eval("expectAll(function (f, c) { return sample(f, c, 201); }); 0");
    // Buffers made and freed meanwhile do not disturb the reader's.
    for (int i = 0; i < 50; ++i) vhost::buffer_free(vhost::buffer_new("audio-other", 1, 64, 48000));

    reader.stop();
    EXPECT_EQ(reader.faults(), std::vector<std::string>{});
    EXPECT_GT(reader.reads(), 0);
    EXPECT_GT(reader.sizes_seen(), 1u);
    EXPECT_EQ(vhost::buffer_lock_users(buf), 0);
}

}  // namespace

namespace {

// The lock of a thread that must never wait: it is refused at once while a
// change waits or runs, for a freed buffer and when the lock fails; a change
// waits for its holders, who let go without waking it.
TEST(NowaitLock, NeverWaitsAndChangesStillWaitForIt) {
    vel_buffer *b = vhost::buffer_new("nowait", 2, 8, 48000);
    float *s = vhost::buffer_lock_nowait(b);
    EXPECT_EQ(s, vhost::buffer_samples(b));
    EXPECT_EQ(vhost::buffer_lock_users(b), 1);
    // An ordinary lock on the same thread nests with it.
    EXPECT_EQ(buffer_locksamples(b), s);
    buffer_unlocksamples(b);
    vhost::buffer_unlock_nowait(b);
    EXPECT_EQ(vhost::buffer_lock_users(b), 0);

    // A change that waits for an ordinary holder refuses the lock meanwhile:
    // once a try is refused, the change has begun, and it ends only after
    // the holder lets go.  Changes are made on the thread that made b; the
    // others hold and try.
    {
        std::atomic<bool> held{false}, let_go{false}, resized{false}, refused_first{false};
        std::thread holder([&] {
            buffer_locksamples(b);
            held = true;
            while (!let_go) std::this_thread::yield();
            buffer_unlocksamples(b);
        });
        while (!held) std::this_thread::yield();
        std::thread tryer([&] {
            for (;;) {
                float *got = vhost::buffer_lock_nowait(b);
                if (!got) break;
                vhost::buffer_unlock_nowait(b);
                std::this_thread::yield();
            }
            refused_first = !resized;
            let_go = true;
        });
        EXPECT_TRUE(vhost::buffer_resize(b, 16, 2));
        resized = true;
        holder.join();
        tryer.join();
        EXPECT_TRUE(refused_first);
        EXPECT_EQ(vhost::buffer_frames(b), 16);
    }

    // A change waits for a holder through the nowait lock, who wakes nobody.
    std::atomic<bool> held{false}, resized{false}, resized_while_held{true};
    std::thread audio([&] {
        ASSERT_NE(vhost::buffer_lock_nowait(b), nullptr);
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        resized_while_held = resized.load();
        vhost::buffer_unlock_nowait(b);
    });
    while (!held) std::this_thread::yield();
    // Bounded by the change's own look every millisecond.
    EXPECT_TRUE(vhost::buffer_resize(b, 4, 1));
    resized = true;
    audio.join();
    EXPECT_FALSE(resized_while_held);

    vhost::buffer_set_lock_fails(b, true);
    EXPECT_EQ(vhost::buffer_lock_nowait(b), nullptr);
    vhost::buffer_set_lock_fails(b, false);
    vhost::buffer_free(b);
    EXPECT_EQ(vhost::buffer_lock_nowait(b), nullptr);
    EXPECT_EQ(vhost::buffer_lock_users(b), 0);
}

// A thread that plays a buffer through the nowait lock while the driving
// thread resizes, frees and makes it again: every read sees whole
// sizes and live memory (the sanitizers check the memory), and every change
// gets through.
TEST(NowaitLock, AnAudioThreadMeetsResizesAndFrees) {
    std::atomic<vel_buffer *> current{vhost::buffer_new("played", 2, 256, 48000)};
    std::atomic<bool> stop{false};
    std::atomic<int64_t> reads{0}, refused{0};
    std::vector<std::string> faults;
    std::thread audio([&] {
        std::vector<float> out(4096);
        while (!stop) {
            vel_buffer *b = current.load(std::memory_order_acquire);
            float *s = b ? vhost::buffer_lock_nowait(b) : nullptr;
            if (!s) {
                ++refused;
                continue;
            }
            int64_t channels = vhost::buffer_channels(b), frames = vhost::buffer_frames(b);
            int64_t n = std::min<int64_t>(frames * channels, int64_t(out.size()));
            for (int64_t i = 0; i < n; ++i) out[size_t(i)] = s[i];
            if (vhost::buffer_channels(b) != channels || vhost::buffer_frames(b) != frames)
                if (faults.size() < 5) faults.push_back("the size changed under the lock");
            vhost::buffer_unlock_nowait(b);
            ++reads;
        }
    });
    for (int round = 0; round < 300; ++round) {
        vel_buffer *b = current.load();
        ASSERT_TRUE(vhost::buffer_resize(b, 1 + (round * 389) % 2000, 1 + round % 3));
        if (round % 10 == 9) {
            vhost::buffer_free(b);
            current.store(nullptr, std::memory_order_release);
            current.store(vhost::buffer_new("played", 2, 64, 48000), std::memory_order_release);
        }
    }
    while (reads < 100) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(faults, std::vector<std::string>{});
    vhost::buffer_free(current.load());
}

}  // namespace
