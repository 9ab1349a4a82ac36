// The sample lock with an audio thread: scripts poke, peek and resize a
// buffer through send while another thread locks it, reads it and unlocks,
// over and over.  The reader never meets a change half made; the host's
// changes wait for it; pokes and reads may overlap, as the lock allows.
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
