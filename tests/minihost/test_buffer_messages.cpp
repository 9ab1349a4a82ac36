// The messages that buffer objects of the minimal host understand, driven as
// scripts drive them, through Buffer.prototype.send: what each does, that it
// is done before send returns, and that wrong arguments change nothing.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "audio_files.h"
#include "fixture.h"
#include "lock_holder.h"
#include "velmor_audio_file.h"
#include "temp_dir.h"

// Under a sanitizer, the heap is its allocator's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PLENWICK_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Taken by a compiler that has __has_feature and sets neither macro above, as Clang may. The
// feature test stays nested in its own #if because a preprocessor without __has_feature could not
// parse the call, even behind a defined() on the same line.
#define PLENWICK_TEST_SANITIZED_HEAP 1
#endif
#endif
#ifdef PLENWICK_TEST_SANITIZED_HEAP
// From the sanitizer runtime's allocator interface, which GCC ships no
// header for.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using Lines = std::vector<std::string>;
using Samples = std::vector<float>;
using test_support::claim_flac_frames;
using test_support::claim_wav_data_bytes;

// A copy of the interleaved samples, channel c of frame f at f * channels + c, so it stays usable
// after the buffer is resized or freed. It takes no sample lock. Without frames or without
// channels the product is 0 and the result is empty.
Samples samples_of(vel_buffer *b) {
    float *s = vhost::buffer_data(b);
    return Samples(s, s + vhost::buffer_frames(b) * vhost::buffer_channels(b));
}

// Writes straight through the data pointer, with no message and no lock. Nothing checks the size:
// values must hold no more than frames * channels samples, or the copy runs past them.
void fill(vel_buffer *b, const Samples &values) {
    std::copy(values.begin(), values.end(), vhost::buffer_data(b));
}

// Text as a script string literal; UTF-8 passes through as it is.
std::string js_string(const std::string &text) {
    std::string out = "'";
    // Only the backslash and the single quote get a backslash before them, so a'b becomes 'a\'b'.
    // The bytes of a multi-byte UTF-8 character are all 0x80 or above and never match either. A
    // line break would pass through and end the literal, so text must not hold one.
    for (char c : text) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out + "'";
}

// Whether the trace shows the buffer's references told of a change while the
// message was being delivered.
bool notified_during_delivery(const std::vector<std::string> &trace) {
    // rfind with position 0 matches only at the start of the entry, so this finds the first
    // delivery whatever follows the name.
    auto sent = std::find_if(trace.begin(), trace.end(), [](const std::string &e) {
        return e.rfind("object_method_typed ", 0) == 0;
    });
    // The window runs from that delivery to the next sysmem_freeptr, or to the end of the trace if
    // none follows. With no delivery at all both ends are trace.end() and the answer is false.
    auto freed = std::find(sent, trace.end(), "sysmem_freeptr");
    // A search of a range gives back the range's end when it finds nothing, so the comparison is
    // with freed; a notify recorded after the free does not count.
    return std::find(sent, freed, "buffer_ref_notify") != freed;
}

class BufferMessageTest : public ScriptTest {};

// Every case starts from the frames (1,2), (3,4), (5,6) and lists the samples interleaved in the
// new shape: going to one channel keeps 1 and 3, going to three puts a 0 after each pair. Leaving
// CHANNELS out keeps 2. Counts round to the nearest frame, halves up: 1.6 frames give 2, and at
// 100 samples per second 14.9 ms (1.49) give 1, 15 ms (1.5) give 2 and 25 ms (2.5) give 3.
TEST_F(BufferMessageTest, SizeMessagesResizeKeepingWhatRemains) {
    struct Case {
        const char *call;
        int64_t frames, channels;
        Samples samples;
    } cases[] = {
        {"b.send('sizeinsamps', 4)", 4, 2, {1, 2, 3, 4, 5, 6, 0, 0}},
        {"b.send('samps', 2, 1)", 2, 1, {1, 3}},
        {"b.send('sizeinsamps', 3, 3)", 3, 3, {1, 2, 0, 3, 4, 0, 5, 6, 0}},
        {"b.send('sizeinsamps', 1.6)", 2, 2, {1, 2, 3, 4}},
        {"b.send('sizeinsamps', 0)", 0, 2, {}},
        {"b.send('sizeinsamps', 2, 0)", 2, 0, {}},
        // At 100 samples per second a millisecond is a tenth of a frame.
        {"b.send('size', 40)", 4, 2, {1, 2, 3, 4, 5, 6, 0, 0}},
        {"b.send('setsize', 15, 1)", 2, 1, {1, 3}},
        {"b.send('size', 14.9)", 1, 2, {1, 2}},
        {"b.send('size', 25)", 3, 2, {1, 2, 3, 4, 5, 6}},
        {"b.send('size', 0)", 0, 2, {}},
    };
    // Made once, before any buffer of that name exists. It finds its buffer by name, so it serves
    // each buffer that the loop makes and frees.
    run("var b = new Buffer('resize');");
    for (const Case &c : cases) {
        vel_buffer *buf = make_buffer("resize", 2, 3, 100);
        fill(buf, {1, 2, 3, 4, 5, 6});
        // Taken after fill, so the difference below is the message's own doing.
        int64_t changes = vhost::buffer_change_count(buf);
        // The sizes are read in the same script as the send, right after it, so they are right
        // only if the resize is complete when send returns.
        std::vector<std::string> trace =
            trace_of(std::string("var seen = [") + c.call + ", b.framecount(), b.channelcount()]");
        EXPECT_EQ(describe("seen"), "array[int:0,int:" + std::to_string(c.frames) + ",int:" +
                                        std::to_string(c.channels) + "]")
            << c.call;
        EXPECT_EQ(samples_of(buf), c.samples) << c.call;
        // One message is one change, also when frames and channels both change or the buffer ends
        // up empty.
        EXPECT_EQ(vhost::buffer_change_count(buf), changes + 1) << c.call;
        EXPECT_TRUE(notified_during_delivery(trace)) << c.call;
        vhost::buffer_free(buf);
    }
    EXPECT_TRUE(vhost::console_lines().empty());
}

// A resize to no more frames and channels is made within the buffer's own
// block, any other in a new one: both give, for every shape to every shape,
// the samples of the frames and channels that remain and zeros elsewhere,
// and a block that reads as the new shape's from its first sample to the
// spare after its last.
TEST_F(BufferMessageTest, ResizesWithinTheBlockAndIntoANewOneKeepTheSameSamples) {
    // Eleven shapes give 121 pairs, each shape to itself included. 7x3 to 3x2 shrinks both ways
    // and stays in its block; 3x2 to 7x1 has fewer channels but more frames and so needs a new
    // one. The first three shapes have no samples, so growing from them must give zeros only.
    const int64_t shapes[][2] = {{0, 0}, {0, 3}, {5, 0}, {1, 1}, {7, 1}, {7, 2},
                                 {3, 2}, {7, 3}, {4, 5}, {9, 4}, {6, 3}};
    run("var b = new Buffer('shape');");
    for (const auto &from : shapes) {
        for (const auto &to : shapes) {
            const int64_t frames = from[0], channels = from[1];
            vel_buffer *buf = make_buffer("shape", channels, frames);
            Samples original(static_cast<size_t>(frames * channels));
            // No value is 0 and no two are alike, so a sample that was lost, moved or left behind
            // shows up against the zeros expected elsewhere. Eighths are exact in a float.
            for (size_t i = 0; i < original.size(); ++i) original[i] = float(i + 1) / 8;
            fill(buf, original);
            const std::string call = "b.send('sizeinsamps', " + std::to_string(to[0]) + ", " +
                                     std::to_string(to[1]) + ")";
            EXPECT_EQ(describe(call), "int:0") << call;
            Samples expected(static_cast<size_t>(to[0] * to[1]), 0.0f);
            // The same frame and channel sit at another index once the channel count changes: from
            // 7x3 to 3x2, channel 1 of frame 2 moves from 2 * 3 + 1 = 7 to 2 * 2 + 1 = 5. Frames
            // and channels beyond either shape keep the 0 from above.
            for (int64_t f = 0; f < std::min(frames, to[0]); ++f)
                for (int64_t c = 0; c < std::min(channels, to[1]); ++c)
                    expected[size_t(f * to[1] + c)] = original[size_t(f * channels + c)];
            const std::string shape = std::to_string(frames) + "x" + std::to_string(channels) +
                                      " to " + std::to_string(to[0]) + "x" + std::to_string(to[1]);
            // The shape is asserted, not merely expected, because the spare below is found by an
            // index computed from it.
            ASSERT_EQ(vhost::buffer_frames(buf), to[0]) << shape;
            ASSERT_EQ(vhost::buffer_channels(buf), to[1]) << shape;
            EXPECT_EQ(samples_of(buf), expected) << shape;
            // The index is one past the last sample, so the block must hold at least one float
            // more than the shape needs. For an empty shape that is index 0.
            EXPECT_EQ(vhost::buffer_data(buf)[to[0] * to[1]], 0.0f) << shape << ": the spare";
            vhost::buffer_free(buf);
        }
    }
    EXPECT_TRUE(vhost::console_lines().empty());
}

// A buffer without channels holds no samples, however many frames it has:
// resizing it copies nothing and returns at once.
TEST_F(BufferMessageTest, ResizingABufferWithoutSamplesIsImmediate) {
    // Starts with samples, so the first message also has to drop them.
    vel_buffer *buf = make_buffer("hollow", 2, 3);
    fill(buf, {1, 2, 3, 4, 5, 6});
    run("var b = new Buffer('hollow');");
    // With 0 channels the sample count is 0 whatever the frames, so no size overflows; work done
    // once per frame would never finish at 2 ** 62. 2 ** 63 - 1024 is the largest double below 2
    // ** 63, hence the largest that still fits a signed 64-bit count. That call leaves CHANNELS
    // out and keeps the 0.
    EXPECT_EQ(describe("[b.send('sizeinsamps', 2 ** 62, 0), b.send('sizeinsamps', 2 ** 62, 0),"
                       " b.send('sizeinsamps', 2 ** 63 - 1024), b.send('samps', 2 ** 61, 0),"
                       " b.framecount() === 2 ** 61, b.channelcount()]"),
              "array[int:0,int:0,int:0,int:0,true,int:0]");
    EXPECT_EQ(describe("[b.send('sizeinsamps', 2, 2), b.framecount(), b.channelcount()]"),
              "array[int:0,int:2,int:2]");
    // The 1 to 6 of the start went with their channels: channels added again read 0.
    EXPECT_EQ(samples_of(buf), (Samples{0, 0, 0, 0}));
    EXPECT_TRUE(vhost::console_lines().empty());
}

// The peak is the largest absolute value, and every sample is multiplied by the wanted peak over
// it: {-4, 1, 0, 2} to 2 has peak 4, so factor 0.5, giving {-2, 0.5, 0, 1}. The sign stays. The
// values are powers of two, so the results compare exactly.
TEST_F(BufferMessageTest, ClearAndNormalizeActOnEverySample) {
    struct Case {
        Samples before;
        const char *call;
        Samples after;
        // Normalizing silence has no peak to scale by and counts as no change, while clearing, or
        // normalizing to 0, counts as one.
        int64_t changes;
    } cases[] = {
        {{0.5, -0.25, 0.125, 0}, "b.send('clear')", {0, 0, 0, 0}, 1},
        {{0.5, -0.25, 0.125, 0}, "b.send('normalize', 1)", {1, -0.5, 0.25, 0}, 1},
        {{0.5, -0.25, 0.125, 0}, "b.send('normalize', 0.25)", {0.25, -0.125, 0.0625, 0}, 1},
        {{-4, 1, 0, 2}, "b.send('normalize', 2)", {-2, 0.5, 0, 1}, 1},
        {{0.5, -0.25, 0.125, 0}, "b.send('normalize', 0)", {0, 0, 0, 0}, 1},
        {{0, 0, 0, 0}, "b.send('normalize', 1)", {0, 0, 0, 0}, 0},
    };
    run("var b = new Buffer('level');");
    for (const Case &c : cases) {
        vel_buffer *buf = make_buffer("level", 2, 2);
        fill(buf, c.before);
        int64_t changes = vhost::buffer_change_count(buf);
        EXPECT_EQ(describe(std::string("[") + c.call + ", b.framecount(), b.channelcount()]"),
                  "array[int:0,int:2,int:2]")
            << c.call;
        EXPECT_EQ(samples_of(buf), c.after) << c.call;
        EXPECT_EQ(vhost::buffer_change_count(buf), changes + c.changes) << c.call;
        vhost::buffer_free(buf);
    }
    EXPECT_TRUE(vhost::console_lines().empty());
}

// NaN and infinite samples neither set the peak nor change: the finite ones
// are normalised among themselves, and a line counts the others.
TEST_F(BufferMessageTest, NormalizeSkipsSamplesThatAreNotFinite) {
    // A peak taken over these would spoil the factor: an infinite one would scale every finite
    // sample to 0. In the first case the peak is 0.5, so 0.5 becomes 1 and -0.25 becomes -0.5
    // around the untouched NaN.
    const float nan = std::nanf(""), inf = INFINITY;
    struct Case {
        Samples before;
        const char *call;
        Samples after;
        const char *line;  // "" for none
    } cases[] = {
        {{0.5, nan, -0.25, 0}, "b.send('normalize', 1)", {1, nan, -0.5, 0},
         "buffer~ level: normalize: skipped 1 sample that is NaN or infinite, left as it is"},
        {{inf, 0.5, -inf, -0.25}, "b.send('normalize', 1)", {inf, 1, -inf, -0.5},
         "buffer~ level: normalize: skipped 2 samples that are NaN or infinite, left as they are"},
        // Scaled to 0, the finite samples go; the others still stay.
        {{inf, 0.5, nan, -0.25}, "b.send('normalize', 0)", {inf, 0, nan, 0},
         "buffer~ level: normalize: skipped 2 samples that are NaN or infinite, left as they are"},
        {{nan, 0, -inf, 0}, "b.send('normalize', 1)", {nan, 0, -inf, 0},
         "buffer~ level: normalize: skipped 2 samples that are NaN or infinite, left as they are"},
        {{0.5, -0.25, 0.125, 0}, "b.send('normalize', 1)", {1, -0.5, 0.25, 0}, ""},
    };
    run("var b = new Buffer('level');");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        vel_buffer *buf = make_buffer("level", 2, 2);
        fill(buf, c.before);
        EXPECT_EQ(describe(std::string("[") + c.call + ", b.framecount()]"), "array[int:0,int:2]");
        Samples after = samples_of(buf);
        ASSERT_EQ(after.size(), c.after.size());
        for (size_t i = 0; i < after.size(); ++i) {
            // NaN is unequal even to itself, so it needs its own test. Infinities compare equal
            // when their signs match and go through the ordinary comparison.
            if (std::isnan(c.after[i])) EXPECT_TRUE(std::isnan(after[i])) << i;
            else EXPECT_EQ(after[i], c.after[i]) << i;
        }
        std::vector<std::string> lines = vhost::console_lines();
        // An empty string has the terminating zero as its first character, which is how a case
        // says that it expects no line.
        if (*c.line) EXPECT_EQ(lines, std::vector<std::string>{c.line});
        else EXPECT_TRUE(lines.empty());
        // Without this the next case would find this one's line as well as its own.
        vhost::console_clear();
        vhost::buffer_free(buf);
    }
}

TEST_F(BufferMessageTest, RateMessageSetsTheSampleRate) {
    // The rate changes how long the samples last, not how many there are: 441 frames at 44100 per
    // second are 10 ms, where they were 441 ms at 1000.
    vel_buffer *buf = make_buffer("rate", 1, 441, 1000);
    run("var b = new Buffer('rate');");
    EXPECT_EQ(describe("[b.send('sr', 44100), b.length()]"), "array[int:0,double:10]");
    EXPECT_EQ(vhost::buffer_rate(buf), 44100);
    // A rate need not be whole, and its fraction is kept.
    EXPECT_EQ(describe("b.send('sr', 22050.5)"), "int:0");
    EXPECT_EQ(vhost::buffer_rate(buf), 22050.5);
    EXPECT_EQ(vhost::buffer_frames(buf), 441);
    EXPECT_TRUE(vhost::console_lines().empty());
}

TEST_F(BufferMessageTest, WriteThenReadRoundTripsThroughAFile) {
    // Ten samples for 5 frames of 2 channels. Values such as 0.1 and 0.3 have no short binary
    // form, so the exact comparison after the round trip fails if a file format keeps fewer bits
    // than the float has.
    const Samples values = {0.5f, -1, 0.25f, 0.1f, -0.75f, 1e-3f, 0, 0.875f, -0.0625f, 0.3f};
    vel_buffer *src = make_buffer("src", 2, 5, 44100);
    fill(src, values);
    // A name that a shell would mangle: the path goes to the file system as it is.
    const std::string stem = test_support::program_temp_dir() + "/plenwick m\xc3\xbcsic 'q' $(x); *";
    run("var src = new Buffer('src'), dst = new Buffer('dst');");
    for (const char *ext : {".wav", ".aif"}) {
        const std::string path = stem + ext;
        // Channels, frames and rate all differ from those of src, so each must come from the file
        // for the checks to pass.
        vel_buffer *dst = make_buffer("dst", 1, 1, 8000);
        int64_t src_changes = vhost::buffer_change_count(src);
        int64_t dst_changes = vhost::buffer_change_count(dst);
        EXPECT_EQ(describe("src.send('write', " + js_string(path) + ")"), "int:0") << ext;
        EXPECT_TRUE(std::ifstream(path).good()) << path;
        // Writing only reads the buffer, so it counts as no change of src.
        EXPECT_EQ(vhost::buffer_change_count(src), src_changes) << ext;
        std::vector<std::string> trace = trace_of(
            "var seen = [dst.send('read', " + js_string(path) +
            "), dst.channelcount(), dst.framecount(), dst.length()]");
        // The length follows from the file's own rate: 5 / 44100 s is 0.11337868... ms, where
        // dst's earlier rate of 8000 would give 0.625.
        EXPECT_EQ(describe("seen"), "array[int:0,int:2,int:5,double:0.11337868480725623]") << ext;
        EXPECT_EQ(vhost::buffer_rate(dst), 44100) << ext;
        EXPECT_EQ(samples_of(dst), values) << ext;
        // Replacing the size, the rate and the samples together still counts as one change.
        EXPECT_EQ(vhost::buffer_change_count(dst), dst_changes + 1) << ext;
        EXPECT_TRUE(notified_during_delivery(trace)) << ext;
        vhost::buffer_free(dst);
        std::remove(path.c_str());
    }
    EXPECT_TRUE(vhost::console_lines().empty());
}

// A file is read until its data ends, whatever its header says of its length,
// and read and loaded alike give what it holds.  One that holds less than its
// header claims (a lying header, or a file cut short) gives what it holds,
// and the read posts a line that says so.
TEST_F(BufferMessageTest, ReadTakesWhatAFileHoldsWhateverItsHeaderClaims) {
    const int64_t frames = 70000;  // more than one block of a read in blocks
    vel_buffer *src = make_buffer("src", 2, frames, 44100);
    float *s = vhost::buffer_data(src);
    // The values are multiples of 1/256 from -0.5 to 127/256, so the FLAC cases can compare
    // exactly too, not only the float WAV ones.
    for (int64_t i = 0; i < 2 * frames; ++i) s[i] = float(i * 7 % 256 - 128) / 256;  // exact in 24 bits
    const Samples values = samples_of(src);
    const std::string stem = test_support::program_temp_dir() + "/plenwick-lying-";
    struct Case {
        const char *what, *file;
        // Run on the finished file: it alters the header or the length in place, while the samples
        // still there stay as written.
        std::function<void(const std::string &path)> lie;
        int64_t held, claimed;  // claimed -1: the file states no length
    } cases[] = {
        {"a FLAC stream of unknown length", "unknown.flac",
         [](const std::string &path) { claim_flac_frames(path, 0); }, frames, -1},
        {"a FLAC stream claiming twice what it holds", "more.flac",
         [&](const std::string &path) { claim_flac_frames(path, 2 * frames); }, frames,
         2 * frames},
        {"a WAV file whose data size goes past its end", "more.wav",
         [](const std::string &path) { claim_wav_data_bytes(path, 0x40000000); }, frames,
         0x40000000 / 8},
        {"a WAV file with the data size that a writer to a stream leaves", "stream.wav",
         [](const std::string &path) { claim_wav_data_bytes(path, 0x7ffff000); }, frames, frames},
        {"a WAV file cut short by 1000 frames (float: 8 bytes a frame)", "cut.wav",
         [](const std::string &path) {
             // Only the end goes; the header still claims 70000 frames while 69000 are left.
             std::filesystem::resize_file(path, std::filesystem::file_size(path) - 8000);
         },
         frames - 1000, frames},
        {"an honest WAV file", "honest.wav", [](const std::string &) {}, frames, frames},
    };
    run("var dst = new Buffer('dst');");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = stem + c.file;
        std::string error;
        ASSERT_TRUE(vhost::buffer_write_file(src, path.c_str(), &error)) << error;
        c.lie(path);
        // Two samples a frame, interleaved, so a file cut at a whole frame holds a prefix of the
        // original.
        const Samples held(values.begin(), values.begin() + 2 * c.held);
        // A line is due only when more was claimed than found. An unknown length, -1, is never
        // above held and so posts none; the cut file gives "69000 of 70000 frames (the file ends
        // early)".
        const Lines lines = c.claimed > c.held ? Lines{"buffer~ dst: read: " + path + ": " +
                                                       std::to_string(c.held) + " of " +
                                                       std::to_string(c.claimed) +
                                                       " frames (the file ends early)"}
                                               : Lines{};
        vel_buffer *dst = make_buffer("dst", 1, 1, 8000);
        int64_t changes = vhost::buffer_change_count(dst);
        EXPECT_EQ(describe("[dst.send('read', " + js_string(path) +
                           "), dst.channelcount(), dst.framecount()]"),
                  "array[int:0,int:2,int:" + std::to_string(c.held) + "]");
        EXPECT_EQ(vhost::console_lines(), lines);
        vhost::console_clear();
        EXPECT_EQ(vhost::buffer_rate(dst), 44100);
        EXPECT_TRUE(samples_of(dst) == held);
        // More than one block is read here, yet the read counts as a single change.
        EXPECT_EQ(vhost::buffer_change_count(dst), changes + 1);
        vhost::buffer_free(dst);
        vhost::ReadResult result;
        // Loading makes a new buffer where the read message refills one. It hands the held and
        // claimed counts back in result, and the console must stay empty.
        vel_buffer *loaded = vhost::buffer_load("loaded", path.c_str(), &error, &result);
        ASSERT_TRUE(loaded) << error;
        EXPECT_EQ(vhost::buffer_channels(loaded), 2);
        EXPECT_TRUE(samples_of(loaded) == held);
        EXPECT_EQ(result.frames, c.held);
        EXPECT_EQ(result.claimed, c.claimed);
        vhost::buffer_free(loaded);
        std::remove(path.c_str());
    }
    // The console was cleared after each read, so a line found here would come from the last load;
    // one from an earlier load would have failed the next round's check.
    EXPECT_EQ(vhost::console_lines(), Lines{});
}

// A header that claims more than memory can hold does not stand in the way
// of the frames that are there: they are read in blocks, and the read says
// that the file ends early.
TEST_F(BufferMessageTest, ReadTakesWhatIsThereOfAClaimThatMemoryCannotHold) {
    // That is 68719476735 frames. At 8 channels of 4-byte floats a frame takes 32 bytes, so room
    // for the whole claim would be about 2 TiB.
    const uint64_t claimed = (uint64_t(1) << 36) - 1;  // the most a FLAC header can claim
    vel_buffer *src = make_buffer("src", 8, 10, 44100);
    float *s = vhost::buffer_data(src);
    // 80 samples fill the 10 frames of 8 channels, in steps of 1/64 that FLAC stores exactly.
    for (int i = 0; i < 80; ++i) s[i] = float(i - 40) / 64;
    const Samples values = samples_of(src);
    const std::string path = test_support::program_temp_dir() + "/plenwick-claims-too-much.flac";
    std::string error;
    ASSERT_TRUE(vhost::buffer_write_file(src, path.c_str(), &error)) << error;
    claim_flac_frames(path, claimed);

    vel_buffer *dst = make_buffer("dst", 1, 3, 8000);
    EXPECT_EQ(describe("var dst = new Buffer('dst');"
                       "[dst.send('read', " + js_string(path) +
                       "), dst.channelcount(), dst.framecount()]"),
              "array[int:0,int:8,int:10]");
    EXPECT_EQ(vhost::console_lines(), Lines{"buffer~ dst: read: " + path +
                                            ": 10 of 68719476735 frames (the file ends early)"});
    EXPECT_EQ(samples_of(dst), values);
    EXPECT_EQ(vhost::buffer_rate(dst), 44100);
    vhost::ReadResult result;
    vel_buffer *loaded = vhost::buffer_load("loaded", path.c_str(), &error, &result);
    ASSERT_TRUE(loaded) << error;
    EXPECT_EQ(samples_of(loaded), values);
    EXPECT_EQ(result.frames, 10);
    // The claim comes back as the header has it, not cut down to what was found.
    EXPECT_EQ(result.claimed, int64_t(claimed));
    vhost::buffer_free(loaded);
    std::remove(path.c_str());
}

TEST_F(BufferMessageTest, WrongArgumentsChangeNothingAndPostOneLine) {
    const std::string missing = test_support::program_temp_dir() + "/plenwick-no-such-dir/none.wav";
    const std::string not_audio = test_support::program_temp_dir() + "/plenwick-not-audio.wav";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any case reads it.
    std::ofstream(not_audio) << "these are not samples\n";
    // A line ending in "..." is matched up to there: the rest is libsndfile's.
    struct Case {
        // Arguments are judged before they are rounded: -0.25 is refused although it would round
        // to 0, and -0 is no rate above 0. A size too large for memory is refused as well; 1e300
        // ms is reported as 9223372036854775807 frames, the largest signed 64-bit count.
        std::string call, line;
    } cases[] = {
        {"b.send('sizeinsamps')", "sizeinsamps: expects FRAMES [CHANNELS], got no arguments"},
        {"b.send('samps', 1, 2, 3)", "samps: expects FRAMES [CHANNELS], got 3 arguments"},
        {"b.send('sizeinsamps', -1)", "sizeinsamps: FRAMES must be a number of 0 or more, not -1"},
        {"b.send('sizeinsamps', -0.25)",
         "sizeinsamps: FRAMES must be a number of 0 or more, not -0.25"},
        {"b.send('samps', 'ten')", "samps: FRAMES must be a number of 0 or more, not \"ten\""},
        {"b.send('sizeinsamps', NaN)", "sizeinsamps: FRAMES must be a number of 0 or more, not NaN"},
        {"b.send('sizeinsamps', Infinity)",
         "sizeinsamps: FRAMES must be a number of 0 or more, not Infinity"},
        {"b.send('sizeinsamps', 4, -2)",
         "sizeinsamps: CHANNELS must be a number of 0 or more, not -2"},
        {"b.send('sizeinsamps', 4, 'two')",
         "sizeinsamps: CHANNELS must be a number of 0 or more, not \"two\""},
        {"b.send('sizeinsamps', 2 ** 62)",
         "sizeinsamps: no room for 4611686018427387904 frames of 2 channels"},
        {"b.send('size')", "size: expects MILLISECONDS [CHANNELS], got no arguments"},
        {"b.send('setsize', -5)", "setsize: MILLISECONDS must be a number of 0 or more, not -5"},
        {"b.send('size', 'long')",
         "size: MILLISECONDS must be a number of 0 or more, not \"long\""},
        {"b.send('size', 10, -1)", "size: CHANNELS must be a number of 0 or more, not -1"},
        {"b.send('size', 1e300)", "size: no room for 9223372036854775807 frames of 2 channels"},
        {"b.send('clear', 0)", "clear: expects no arguments, got 1 argument"},
        {"b.send('normalize')", "normalize: expects PEAK, got no arguments"},
        {"b.send('normalize', 1, 2)", "normalize: expects PEAK, got 2 arguments"},
        {"b.send('normalize', -1)", "normalize: PEAK must be a number of 0 or more, not -1"},
        {"b.send('normalize', 'loud')",
         "normalize: PEAK must be a number of 0 or more, not \"loud\""},
        {"b.send('normalize', Infinity)",
         "normalize: PEAK must be a number of 0 or more, not Infinity"},
        {"b.send('sr')", "sr: expects RATE, got no arguments"},
        {"b.send('sr', 0)", "sr: RATE must be a number above 0, not 0"},
        {"b.send('sr', -0)", "sr: RATE must be a number above 0, not -0"},
        {"b.send('sr', -44100)", "sr: RATE must be a number above 0, not -44100"},
        {"b.send('sr', NaN)", "sr: RATE must be a number above 0, not NaN"},
        {"b.send('sr', 1 / 0)", "sr: RATE must be a number above 0, not Infinity"},
        {"b.send('sr', 'fast')", "sr: RATE must be a number above 0, not \"fast\""},
        {"b.send('read')", "read: expects PATH, got no arguments"},
        {"b.send('read', 'a.wav', 'b.wav')", "read: expects PATH, got 2 arguments"},
        {"b.send('read', 5)", "read: PATH must be a file name, not 5"},
        {"b.send('read', " + js_string(missing) + ")", "read: cannot read " + missing + ": ..."},
        {"b.send('read', " + js_string(not_audio) + ")",
         "read: cannot read " + not_audio + ": ..."},
        {"b.send('write')", "write: expects PATH, got no arguments"},
        {"b.send('write', 1.5)", "write: PATH must be a file name, not 1.5"},
        {"b.send('write', 'out.xyz')",
         "write: cannot write out.xyz: unknown extension .xyz (known types: wav, aiff, caf, w64, "
         "rf64, flac, ogg, opus, au, mp3)"},
        {"b.send('write', " + js_string(missing) + ")", "write: cannot write " + missing + ": ..."},
        {"b.send('frobnicate', 1)", "doesn't understand \"frobnicate\""},
    };
    // One buffer serves every case: as each must leave it untouched, a message that did change it
    // would also fail the cases after it.
    vel_buffer *buf = make_buffer("bad", 2, 3, 48000);
    fill(buf, {1, 2, 3, 4, 5, 6});
    run("var b = new Buffer('bad');");
    for (const Case &c : cases) {
        vhost::console_clear();
        int64_t changes = vhost::buffer_change_count(buf);
        std::vector<std::string> trace = trace_of("var result = " + c.call);
        // A refused message returns the same 0 as one that worked, so the console line is what
        // tells them apart.
        EXPECT_EQ(describe("result"), "int:0") << c.call;
        Lines lines = vhost::console_lines();
        ASSERT_EQ(lines.size(), 1u) << c.call;
        std::string expected = "buffer~ bad: " + c.line;
        // The three dots are cut off and the rest must match as a prefix. The line must also be
        // longer than that prefix, so a message that gives no reason after the path fails.
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
            expected.resize(expected.size() - 3);
            EXPECT_EQ(lines[0].substr(0, expected.size()), expected) << c.call;
            EXPECT_GT(lines[0].size(), expected.size()) << c.call;
        } else {
            EXPECT_EQ(lines[0], expected) << c.call;
        }
        EXPECT_EQ(vhost::buffer_frames(buf), 3) << c.call;
        EXPECT_EQ(vhost::buffer_channels(buf), 2) << c.call;
        EXPECT_EQ(vhost::buffer_rate(buf), 48000) << c.call;
        EXPECT_EQ(samples_of(buf), (Samples{1, 2, 3, 4, 5, 6})) << c.call;
        EXPECT_EQ(vhost::buffer_change_count(buf), changes) << c.call;
        EXPECT_FALSE(notified_during_delivery(trace)) << c.call;
    }
    // The refusal comes before the file is opened, so no empty file is left in the working
    // directory.
    EXPECT_FALSE(std::ifstream("out.xyz").good());
    std::remove(not_audio.c_str());

    // Milliseconds make no frame count without a rate.
    vel_buffer *still = make_buffer("still", 1, 4, 0);
    vhost::console_clear();
    // The argument itself is valid here; it is the rate of 0 that makes the message fail, and the
    // frames stay at 4.
    EXPECT_EQ(describe("new Buffer('still').send('size', 10)"), "int:0");
    EXPECT_EQ(vhost::console_lines(),
              Lines{"buffer~ still: size: the buffer's sample rate is 0, so milliseconds give no "
                    "frame count"});
    EXPECT_EQ(vhost::buffer_frames(still), 4);
}

TEST_F(BufferMessageTest, SampleChangesWaitForTheSampleLock) {
    vel_buffer *buf = make_buffer("held", 1, 4);
    run("var b = new Buffer('held');");
    for (const char *call : {"b.send('clear')", "b.send('normalize', 1)"}) {
        // Filled before the holder exists, because fill takes no lock and would otherwise write
        // while the other side has it.
        fill(buf, {0.5, 0.25, 0, 0});
        LockHolder holder(buf, std::chrono::milliseconds(100));
        EXPECT_EQ(describe(call), "int:0") << call;
        // Checked right after send has returned: had the message not waited for the lock, the
        // holder would still have it for most of its 100 ms.
        EXPECT_TRUE(holder.released()) << call;
    }
    // These are the samples of the second round, filled anew after the clear: peak 0.5 brought to
    // 1 doubles 0.5 and 0.25.
    EXPECT_EQ(samples_of(buf), (Samples{1, 0.5, 0, 0}));
}

// The bytes the process holds from the allocator.
size_t heap_in_use() {
#ifdef PLENWICK_TEST_SANITIZED_HEAP
    // The sanitizer replaces malloc, so the C library's own figures would not show what the test
    // allocates.
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// libsndfile loses 5,784 bytes each time it refuses an Ogg Vorbis file with
// cut-off headers; the host opens such a file once, and reading it again
// unchanged gives the same refusal at no cost.
TEST_F(BufferMessageTest, ReadingARefusedOggFileAgainCostsNothing) {
    vel_buffer *src = make_buffer("src", 1, 4800, 48000);
    const std::string path = test_support::program_temp_dir() + "/plenwick-refused.ogg";
    std::string error;
    ASSERT_TRUE(vhost::buffer_write_file(src, path.c_str(), &error)) << error;
    // 100 bytes keep the start by which the file is known as Ogg, but cut its headers off.
    std::filesystem::resize_file(path, 100);
    vel_buffer *dst = make_buffer("dst", 1, 1);
    const std::string refusal =
        "cannot read " + path + ": Supported file format but file is malformed.";
    // This first refusal comes before the heap is measured, so what the one real opening loses is
    // not counted below.
    EXPECT_FALSE(vhost::buffer_read_file(dst, path.c_str(), &error));
    EXPECT_EQ(error, refusal);
    const size_t before = heap_in_use();
    for (int i = 0; i < 500; ++i) {
        // Emptied each time, so the text compared must have been set by this call and not be left
        // from the one before.
        error.clear();
        ASSERT_FALSE(vhost::buffer_read_file(dst, path.c_str(), &error));
        ASSERT_EQ(error, refusal);
    }
    // The margin is ten losses, 57,840 bytes, for small allocations unrelated to the file; opening
    // it on each of the 500 reads would lose 2,892,000 and fail clearly.
    EXPECT_LT(heap_in_use(), before + 5784 * 10) << "500 refusals would leak 2.9 MB";
    // Refused reads leave the buffer at the size it had.
    EXPECT_EQ(vhost::buffer_frames(dst), 1);
    std::remove(path.c_str());
}

}  // namespace
