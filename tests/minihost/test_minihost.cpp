// The minimal host's own contracts and its strictness: symbols, classes,
// memory, the sample lock, and the protocol errors that end the process.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "lock_holder.h"
#include "velmor_audio_file.h"
#include "velmor_host_testing.h"
#include "temp_dir.h"

namespace {

using ::testing::ExitedWithCode;

TEST(MinimalHost, SymbolsAreInternedAndTheSentinelIsTheEmptyText) {
    EXPECT_EQ(gensym("abc"), gensym("abc"));
    EXPECT_NE(gensym("abc"), gensym("abd"));
    std::string text = "copied";
    vel_symbol *s = gensym(text.c_str());
    text[0] = 'X';
    EXPECT_STREQ(s->s_name, "copied");
    EXPECT_EQ(common_symbols_gettable()[VEL_SENTINEL_SYMBOL_INDEX], gensym(""));
}

// The reference listener hears of every reference as it is made, with
// whether a buffer had its name then: bound to the buffer it found, unbound
// for a name no buffer has (yet, or any more), and nothing once switched off.
TEST(MinimalHost, TheReferenceListenerHearsEachReferenceMadeAndWhetherItIsBound) {
    using Heard = std::vector<std::pair<std::string, bool>>;
    Heard heard;
    vhost::set_reference_listener(
        [](const char *name, bool bound, void *data) {
            static_cast<Heard *>(data)->emplace_back(name, bound);
        },
        &heard);
    vel_buffer *owner = vhost::buffer_new("refs-owner", 1, 1, 48000);
    vel_buffer *gone = vhost::buffer_new("refs-gone", 1, 1, 48000);
    vhost::buffer_free(gone);
    std::vector<vel_bufref *> refs = {buffer_ref_new(owner, gensym("refs-owner")),
                                      buffer_ref_new(owner, gensym("refs-never")),
                                      buffer_ref_new(owner, gensym("refs-gone")),
                                      buffer_ref_new(owner, gensym("refs-owner"))};
    EXPECT_EQ(heard, (Heard{{"refs-owner", true},
                            {"refs-never", false},
                            {"refs-gone", false},
                            {"refs-owner", true}}));
    vhost::set_reference_listener(nullptr, nullptr);
    refs.push_back(buffer_ref_new(owner, gensym("refs-never")));
    EXPECT_EQ(heard.size(), 4u);

    for (vel_bufref *ref : refs) object_free(ref);
    vhost::buffer_free(owner);
}

TEST(MinimalHost, BlocksAreCountedAndUnsetAtomsAreNotZero) {
    int64_t before = vhost::live_blocks();
    void *a = sysmem_newptr(0);
    auto *b = static_cast<unsigned char *>(sysmem_newptrclear(16));
    EXPECT_EQ(vhost::live_blocks(), before + 2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0);
    auto *atoms = static_cast<vel_atom *>(sysmem_newptr(sizeof(vel_atom)));
    EXPECT_NE(atoms->a_type, VEL_ATOM_NONE);
    sysmem_freeptr(atoms);
    sysmem_freeptr(a);
    sysmem_freeptr(b);
    EXPECT_EQ(vhost::live_blocks(), before);
}

// Sizes from the smallest class of handed-out-again blocks to blocks that go
// back to the allocator.
const int64_t kBlockSizes[] = {0, 8, 1000, 65536 - 64, 1 << 20};

// Releases `cycles` blocks of `size`, each made after the release of the one
// before, as a method that makes a list per call does.
void cycle_blocks(int64_t size, int cycles, std::vector<void *> *seen = nullptr) {
    for (int i = 0; i < cycles; ++i) {
        void *q = sysmem_newptr(size);
        if (seen) seen->push_back(q);
        sysmem_freeptr(q);
    }
}

// Up to 64 KiB; a larger block waits only while the releases after it fit in
// a few megabytes.
TEST(MinimalHost, AReleasedBlockIsNotHandedOutAgainSoon) {
    for (int64_t size : {int64_t{0}, int64_t{8}, int64_t{1000}, int64_t{65536 - 64}}) {
        void *p = sysmem_newptr(size);
        sysmem_freeptr(p);
        std::vector<void *> seen;
        cycle_blocks(size, 15, &seen);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), p), 0) << size;
    }
}

// Each thread counts the blocks it makes and releases for itself: the count
// is their sum, whichever thread releases a block, and what a thread left
// when it ended still counts.
TEST(MinimalHost, BlocksAreCountedWhicheverThreadMakesOrReleasesThem) {
    const int64_t before = vhost::live_blocks();
    std::vector<void *> made;
    std::thread([&made] {
        for (int64_t size : kBlockSizes) made.push_back(sysmem_newptr(size));
    }).join();
    const auto count = static_cast<int64_t>(made.size());
    EXPECT_EQ(vhost::live_blocks(), before + count);
    void *here = sysmem_newptrclear(8);
    std::thread([&made] {
        sysmem_freeptr(made.back());
        made.pop_back();
    }).join();
    EXPECT_EQ(vhost::live_blocks(), before + count);
    for (void *p : made) sysmem_freeptr(p);
    EXPECT_EQ(vhost::live_blocks(), before + 1);
    sysmem_freeptr(here);
    EXPECT_EQ(vhost::live_blocks(), before);
}

TEST(MinimalHost, BlocksHandedOutAgainAreClearedOrUnsetAsAsked) {
    for (int64_t size : {int64_t{1}, int64_t{8}, int64_t{16}, int64_t{17}, int64_t{4000}}) {
        for (int i = 0; i < 64; ++i) {
            auto *clear = static_cast<unsigned char *>(sysmem_newptrclear(size));
            auto *unset = static_cast<unsigned char *>(sysmem_newptr(size));
            EXPECT_EQ(std::count(clear, clear + size, 0), size) << size << " #" << i;
            EXPECT_EQ(std::count(unset, unset + size, 0), 0) << size << " #" << i;
            std::memset(clear, 0x5A, size_t(size));
            std::memset(unset, 0, size_t(size));
            sysmem_freeptr(clear);
            sysmem_freeptr(unset);
        }
    }
}

TEST(MinimalHostDeath, ASecondReleaseIsCaughtWhileTheBlockWaitsToServeAgain) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer hands a released block straight back to the system, so
    // the host's look at its header faults before anything can be reported;
    // the plain and the AddressSanitizer builds check this.
    GTEST_SKIP() << "released blocks are unmapped at once under ThreadSanitizer";
#endif
    struct Case {
        const char *name;
        int same_size_cycles;  // blocks of its size released after it
        int other_size_cycles;
        int64_t up_to_size;  // the largest block the case holds for
    };
    // A block up to 64 KiB waits for releases of its own size class alone; a
    // larger one only while the releases after it fit in the few megabytes
    // held back, beyond which the allocator has it again.
    const Case cases[] = {
        {"at once", 0, 0, INT64_MAX},
        {"after 15 of its size", 15, 0, 65536 - 64},
        {"after 1000 of other sizes", 0, 1000, 65536 - 64},
        {"after 2 of its size", 2, 0, INT64_MAX},
        {"after 2 of other sizes", 0, 2, INT64_MAX},
    };
    // Under a sanitizer a block that went back to the allocator is the
    // sanitizer's to watch, and it reports the host's look at the header.
    auto caught = [](int status) {
        return WIFEXITED(status) &&
               (WEXITSTATUS(status) == vhost::kProtocolErrorStatus || WEXITSTATUS(status) == 86);
    };
    for (int64_t size : kBlockSizes) {
        for (const Case &c : cases) {
            if (size > c.up_to_size) continue;
            EXPECT_EXIT(
                {
                    void *p = sysmem_newptr(size);
                    sysmem_freeptr(p);
                    cycle_blocks(size, c.same_size_cycles);
                    cycle_blocks(size + 5000, c.other_size_cycles);
                    sysmem_freeptr(p);
                },
                caught,
                "sysmem_freeptr of a block the host did not allocate, or twice|"
                "AddressSanitizer: heap-use-after-free")
                << size << " " << c.name;
        }
    }
    alignas(std::max_align_t) unsigned char foreign[64] = {};
    EXPECT_EXIT(sysmem_freeptr(foreign + 32), ExitedWithCode(vhost::kProtocolErrorStatus),
                "did not allocate");
}

TEST(MinimalHost, UnknownMessagesAreRefusedWithALineNamingTheBuffer) {
    vel_buffer *b = vhost::buffer_new("talk", 1, 1, 48000);
    vhost::console_clear();
    EXPECT_NE(object_method_typed(b, gensym("frobnicate"), 0, nullptr, nullptr), VEL_ERR_NONE);
    EXPECT_EQ(vhost::console_lines(),
              std::vector<std::string>{"buffer~ talk: doesn't understand \"frobnicate\""});
    vhost::buffer_free(b);
}

// The console keeps a line as it was posted, for whoever reads the record;
// only its echo on standard error shows the control characters as escapes,
// one line whatever the line holds.
TEST(MinimalHost, ConsoleEchoEscapesControlCharactersAndTheRecordKeepsThem) {
    vel_buffer *b = vhost::buffer_new("talk", 1, 1, 48000);
    const std::string name = "x\nvelmor-run: fake\t\x1b[31m\r\x7f\xc2\x9b\\n\xc3\xa9";
    vhost::console_clear();
    vhost::console_set_echo(true);
    testing::internal::CaptureStderr();
    object_method_typed(b, gensym(name.c_str()), 0, nullptr, nullptr);
    const std::string echoed = testing::internal::GetCapturedStderr();
    vhost::console_set_echo(false);
    EXPECT_EQ(vhost::console_lines(),
              std::vector<std::string>{"buffer~ talk: doesn't understand \"" + name + "\""});
    EXPECT_EQ(echoed,
              "buffer~ talk: doesn't understand \"x\\nvelmor-run: fake\\t\\x1b[31m\\r\\x7f"
              "\\u009b\\n\xc3\xa9\"\n");
    EXPECT_EQ(vhost::console_escape(std::string("a\0b\x01", 4)), "a\\x00b\\x01");
    vhost::buffer_free(b);
}

TEST(MinimalHost, LockIsAUseCountAndCanBeMadeToFail) {
    vel_buffer *b = vhost::buffer_new("lock", 2, 3, 48000);
    float *one = buffer_locksamples(b);
    float *two = buffer_locksamples(b);
    EXPECT_EQ(one, two);
    EXPECT_EQ(vhost::buffer_lock_users(b), 2);
    buffer_unlocksamples(b);
    buffer_unlocksamples(b);
    EXPECT_EQ(vhost::buffer_lock_users(b), 0);
    int64_t changes = vhost::buffer_change_count(b);
    buffer_setdirty(b);
    EXPECT_EQ(vhost::buffer_change_count(b), changes + 1);
    vhost::buffer_set_lock_fails(b, true);
    EXPECT_EQ(buffer_locksamples(b), nullptr);
    EXPECT_EQ(vhost::buffer_lock_users(b), 0);
    vhost::buffer_free(b);
}

// The thread that made a buffer drives it: it counts its own locks and
// changes, another thread counts its own in the shared words, and both show
// in the counts.
TEST(MinimalHost, LocksAndChangesOfTheDrivingThreadAndOfOthersAllCount) {
    vel_buffer *b = vhost::buffer_new("both", 1, 4, 48000);
    const int64_t changes = vhost::buffer_change_count(b);
    float *mine = buffer_locksamples(b);
    float *theirs = nullptr;
    int64_t users_seen = -1;
    std::thread([&] {
        theirs = buffer_locksamples(b);
        users_seen = vhost::buffer_lock_users(b);
        buffer_unlocksamples(b);
        buffer_setdirty(b);
    }).join();
    EXPECT_EQ(theirs, mine);
    EXPECT_EQ(users_seen, 2);
    EXPECT_EQ(vhost::buffer_lock_users(b), 1);
    EXPECT_EQ(vhost::buffer_lock_nowait(b), mine);  // counted as the other locks of this thread
    EXPECT_EQ(vhost::buffer_lock_users(b), 2);
    vhost::buffer_unlock_nowait(b);
    buffer_unlocksamples(b);
    buffer_setdirty(b);
    EXPECT_EQ(vhost::buffer_lock_users(b), 0);
    EXPECT_EQ(vhost::buffer_change_count(b), changes + 2);
    vhost::buffer_free(b);
}

TEST(MinimalHost, ResizeWaitsForTheLockAndKeepsWhatRemains) {
    vel_buffer *b = vhost::buffer_new("wait", 2, 3, 48000);
    float *s = vhost::buffer_data(b);
    for (int i = 0; i < 6; ++i) s[i] = float(i + 1);  // frames (1,2) (3,4) (5,6)
    {
        LockHolder holder(b, std::chrono::milliseconds(100));
        ASSERT_TRUE(vhost::buffer_resize(b, 4, 1));
        EXPECT_TRUE(holder.released());
    }
    s = vhost::buffer_data(b);
    EXPECT_EQ((std::vector<float>(s, s + 4)), (std::vector<float>{1, 3, 5, 0}));
    EXPECT_FALSE(vhost::buffer_resize(b, -1, 1));
    EXPECT_EQ(vhost::buffer_frames(b), 4);
    vhost::buffer_free(b);
}

TEST(MinimalHostDeath, ProtocolErrorsEndTheProcessLoudly) {
    vel_buffer *b = vhost::buffer_new("strict", 1, 1, 48000);
    EXPECT_EXIT(buffer_unlocksamples(b), ExitedWithCode(vhost::kProtocolErrorStatus),
                "protocol error: buffer_unlocksamples of buffer strict, which this thread has "
                "not locked");
    // Nor may another thread unlock what the driving thread locked, or the
    // driving thread what another locked.
    EXPECT_EXIT(
        {
            buffer_locksamples(b);
            std::thread([b] { buffer_unlocksamples(b); }).join();
        },
        ExitedWithCode(vhost::kProtocolErrorStatus), "strict, which this thread has not locked");
    EXPECT_EXIT(
        {
            std::thread([b] { buffer_locksamples(b); }).join();
            buffer_unlocksamples(b);
        },
        ExitedWithCode(vhost::kProtocolErrorStatus), "strict, which this thread has not locked");
    // Only the thread that made a buffer changes it.
    EXPECT_EXIT(std::thread([b] { vhost::buffer_resize(b, 2, 1); }).join(),
                ExitedWithCode(vhost::kProtocolErrorStatus),
                "resize of buffer strict on another thread than the one that made it");
    EXPECT_EXIT(std::thread([b] { object_method_typed(b, gensym("clear"), 0, nullptr, nullptr); })
                    .join(),
                ExitedWithCode(vhost::kProtocolErrorStatus),
                "clear of buffer strict on another thread than the one that made it");
    EXPECT_EXIT(
        {
            buffer_locksamples(b);
            buffer_setdirty(b);
        },
        ExitedWithCode(vhost::kProtocolErrorStatus), "setdirty .*holds its sample lock");
    EXPECT_EXIT(
        {
            void *p = sysmem_newptr(8);
            sysmem_freeptr(p);
            sysmem_freeptr(p);
        },
        ExitedWithCode(vhost::kProtocolErrorStatus), "sysmem_freeptr");
    // Memory that is no host object, with room for the header the host reads.
    vel_object local{};
    EXPECT_EXIT(object_free(&local), ExitedWithCode(vhost::kProtocolErrorStatus),
                "not a live host object");
    EXPECT_EXIT(object_free(b), ExitedWithCode(vhost::kProtocolErrorStatus), "host owns");
    EXPECT_EXIT(
        {
            vel_bufref *ref = buffer_ref_new(b, gensym("strict"));
            object_free(ref);
            object_free(ref);
        },
        ExitedWithCode(vhost::kProtocolErrorStatus), "object_free on something that is not a live");
    EXPECT_EXIT(
        {
            vel_bufref *ref = buffer_ref_new(b, gensym("strict"));
            object_free(ref);
            buffer_ref_exists(ref);
        },
        ExitedWithCode(vhost::kProtocolErrorStatus), "not a live buffer reference");
    EXPECT_EXIT(buffer_getframecount(reinterpret_cast<vel_buffer *>(&local)),
                ExitedWithCode(vhost::kProtocolErrorStatus), "not a buffer object");
    vhost::buffer_free(b);
    // A freed buffer's record stays marked: every use of it is caught.
    for (auto use : {+[](vel_buffer *x) { buffer_locksamples(x); },
                     +[](vel_buffer *x) { buffer_unlocksamples(x); },
                     +[](vel_buffer *x) { buffer_getchannelcount(x); },
                     +[](vel_buffer *x) { buffer_setdirty(x); }})
        EXPECT_EXIT(use(b), ExitedWithCode(vhost::kProtocolErrorStatus), "freed buffer");
}

// The host ends the process on its own errors with _Exit, which flushes
// nothing: what was written to standard output before must be flushed first.
TEST(MinimalHostDeath, OutputWrittenBeforeTheHostEndsTheProcessIsKept) {
    vel_buffer *b = vhost::buffer_new("flushed", 1, 1, 48000);
    // The child of a death test runs this test again from its start, so the
    // path must be one that both compute alike.
    const std::string out = ::testing::TempDir() + "/plenwick-stdout-at-exit";
    struct Case {
        const char *what;
        std::function<void()> fail;
        const char *line;
    } cases[] = {
        {"protocol error", [b] { buffer_unlocksamples(b); }, "protocol error"},
        {"out of memory", [] { sysmem_newptr(int64_t(1) << 62); }, "out of memory"},
    };
    for (const Case &c : cases) {
        std::remove(out.c_str());
        EXPECT_EXIT(
            {
                // A file, so that standard output is fully buffered.
                if (!std::freopen(out.c_str(), "w", stdout)) std::_Exit(1);
                std::fputs("written before the end", stdout);
                c.fail();
            },
            ExitedWithCode(vhost::kProtocolErrorStatus), c.line)
            << c.what;
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "written before the end") << c.what;
    }
    std::remove(out.c_str());
    vhost::buffer_free(b);
}

}  // namespace

namespace {

TEST(MinimalHost, AudioFilesRoundTripInEveryFormat) {
    vel_buffer *b = vhost::buffer_new("file-out", 2, 5, 44100);
    float *s = vhost::buffer_data(b);
    for (int i = 0; i < 10; ++i) s[i] = (i - 5) / 8.0f;  // exact in 24-bit PCM too
    std::string dir = test_support::program_temp_dir();
    for (const char *ext : {".wav", ".aif", ".aiff", ".FLAC", ".caf", ".w64", ".rf64", ".au"}) {
        std::string path = dir + "/plenwick-roundtrip" + ext, error;
        ASSERT_TRUE(vhost::buffer_write_file(b, path.c_str(), &error)) << error;
        vel_buffer *in = vhost::buffer_load("file-in", path.c_str(), &error);
        ASSERT_TRUE(in) << error;
        EXPECT_EQ(vhost::buffer_channels(in), 2);
        EXPECT_EQ(vhost::buffer_frames(in), 5);
        EXPECT_EQ(vhost::buffer_rate(in), 44100);
        float *t = vhost::buffer_data(in);
        EXPECT_EQ(std::vector<float>(t, t + 10), std::vector<float>(s, s + 10)) << ext;
        vhost::buffer_free(in);
        std::remove(path.c_str());
    }
    std::string error;
    EXPECT_FALSE(vhost::buffer_write_file(b, (dir + "/x.xyz").c_str(), &error));
    EXPECT_NE(error.find("unknown extension .xyz"), std::string::npos) << error;
    EXPECT_FALSE(vhost::buffer_read_file(b, (dir + "/does-not-exist.wav").c_str(), &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
    EXPECT_EQ(vhost::buffer_frames(b), 5);
    vhost::buffer_free(b);
}

// The format a write picks: the default encoding rule, RF64 for WAV data
// beyond 4 GiB, WAVEX for a channel map, and the limits of each container.
// Sizes this large are only decided here, never written.
TEST(MinimalHost, WriteFormatForSizesRatesAndSources) {
    const int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16, flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    const int64_t big = 600000000;  // 2 channels of float: 4.8 GB
    struct Case {
        const char *path, *type, *encoding;
        int64_t channels, frames;
        double rate;
        int source;
        bool map;
        int format;         // 0: refused
        const char *error;  // part of the refusal
    } cases[] = {
        {"a.wav", "", "", 2, 10, 48000, 0, false, SF_FORMAT_WAV | SF_FORMAT_FLOAT, ""},
        {"a.wav", "", "", 2, 10, 48000, flac16, false, wav16, ""},
        {"a.wav", "", "", 2, 10, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true,
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_U8, ""},
        {"a.aiff", "", "", 2, 10, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, false,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, ""},
        {"a.flac", "", "", 2, 10, 48000, 0, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"a.flac", "", "", 2, 10, 48000, wav16, false, flac16, ""},
        {"a.flac", "", "", 2, 10, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT, false,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"a.ogg", "", "", 2, 10, 48000, wav16, false, SF_FORMAT_OGG | SF_FORMAT_VORBIS, ""},
        {"a.wav", "", "", 2, big, 48000, 0, false, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, ""},
        {"a.wav", "", "pcm16", 2, big, 48000, 0, false, wav16, ""},
        {"a.aiff", "", "", 2, big, 48000, 0, false, 0, "holds at most 4 GiB"},
        {"a.caf", "", "", 2, big, 48000, 0, false, SF_FORMAT_CAF | SF_FORMAT_FLOAT, ""},
        {"-", "wav", "pcm24", 1, 10, 48000, 0, false, SF_FORMAT_WAV | SF_FORMAT_PCM_24, ""},
        {"-", "", "", 1, 10, 48000, 0, false, 0, "standard output needs its type named"},
        {"a.flac", "", "", 9, 10, 48000, 0, false, 0,
         "FLAC (pcm24) holds at most 8 channels, the buffer has 9"},
        {"a.flac", "", "", 8, 10, 655350, 0, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"a.flac", "", "", 1, 10, 655351, 0, false, 0,
         "FLAC (pcm24) holds rates up to 655350 Hz, the buffer's is 655351 Hz"},
        {"a.flac", "", "float", 1, 10, 48000, 0, false, 0, "FLAC holds pcm8, pcm16, pcm24, not float"},
        {"a.wav", "", "vorbis", 1, 10, 48000, 0, false, 0, "not vorbis"},
        {"a.wav", "", "mp3", 1, 10, 48000, 0, false, 0,
         "WAV holds pcm8, pcm16, pcm24, pcm32, float, double, not mp3"},
        {"a.mp3", "", "", 2, 10, 44100, 0, false, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, ""},
        {"a.mp3", "", "", 3, 10, 48000, 0, false, 0,
         "MP3 (mp3) holds 1 or 2 channels, the buffer has 3"},
        {"a.mp3", "", "", 1, 10, 4000, 0, false, 0,
         "MP3 (mp3) holds rates of 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 "
         "Hz, the buffer's is 4000 Hz"},
        {"a.opus", "", "", 255, 10, 24000, 0, false, SF_FORMAT_OGG | SF_FORMAT_OPUS, ""},
        {"a.opus", "", "", 1, 10, 44100, 0, false, 0,
         "Opus (opus) holds rates of 8000, 12000, 16000, 24000 or 48000 Hz, the buffer's is "
         "44100 Hz"},
        {"a.ogg", "", "opus", 256, 10, 48000, 0, false, 0,
         "Ogg (opus) holds at most 255 channels, the buffer has 256"},
        {"a.ogg", "", "", 1, 10, 200000, 0, false, SF_FORMAT_OGG | SF_FORMAT_VORBIS, ""},
        {"a.ogg", "", "", 1, 10, 200001, 0, false, 0,
         "Ogg (vorbis) holds rates up to 200000 Hz, the buffer's is 200001 Hz"},
        {"a.caf", "", "pcm16", 1024, 10, 48000, 0, false, SF_FORMAT_CAF | SF_FORMAT_PCM_16, ""},
        {"a.caf", "", "pcm16", 1025, 10, 48000, 0, false, 0,
         "CAF (pcm16) holds at most 1024 channels, the buffer has 1025"},
        {"a.wav", "", "pcm12", 1, 10, 48000, 0, false, 0, "unknown encoding pcm12"},
        {"a.wav", "flac", "", 1, 10, 48000, 0, false, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ""},
        {"a", "", "", 1, 10, 48000, 0, false, 0, "the name has no extension"},
        {"a.wav", "", "", 0, 10, 48000, 0, false, 0, "no channels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.type + " " + c.encoding + " " +
                     std::to_string(c.channels) + ":" + std::to_string(c.frames));
        vhost::WriteFormat f;
        f.type = c.type;
        f.encoding = c.encoding;
        int format = 0;
        std::string error;
        bool ok = vhost::write_format_for(c.path, f, c.channels, c.frames, c.rate, c.source, c.map,
                                          &format, &error);
        EXPECT_EQ(ok, c.format != 0) << error;
        if (ok) {
            EXPECT_EQ(format, c.format);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

}  // namespace
