// Writes that the system cuts short: in every container and encoding the
// audio-file library writes, a write refused at some offset (a file size
// limit, as a full disk refuses it) fails and replaces nothing, whatever the
// encoder makes of the refusal; and the proof behind it, the file read back
// against what was written, which tells a file that holds less than its
// writer wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_files.h"
#include "temp_dir.h"
#include "velmor_audio_file.h"
#include "velmor_host.h"
#include "velmor_host_testing.h"

namespace {

namespace fs = std::filesystem;
using test_support::Audio;

constexpr int64_t kFrames = 3000;
constexpr int kRate = 8000;  // one that every codec takes

// One format the library writes: a container by name and an encoding, named
// (one --encoding chooses) or kept from the file the buffer was read from.
struct Format {
    std::string type, encoding;
    int kept = 0;  // libsndfile subtype of the source file; 0: encoding is named
    std::string what() const {
        return type + " " + (kept ? "kept " + std::to_string(kept) : encoding);
    }
};

// The containers' libsndfile types, for source files in a kept encoding.
int major_of(const std::string &type) {
    const std::pair<const char *, int> majors[] = {
        {"wav", SF_FORMAT_WAV}, {"aiff", SF_FORMAT_AIFF}, {"caf", SF_FORMAT_CAF},
        {"w64", SF_FORMAT_W64}, {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU}};
    for (const auto &[name, major] : majors)
        if (type == name) return major;
    return 0;
}

// The encodings a buffer keeps from the file it was read from, which no
// --encoding names.
const int kKept[] = {SF_FORMAT_ULAW,         SF_FORMAT_ALAW,         SF_FORMAT_IMA_ADPCM,
                     SF_FORMAT_MS_ADPCM,     SF_FORMAT_GSM610,       SF_FORMAT_G721_32,
                     SF_FORMAT_G723_24,      SF_FORMAT_G723_40,      SF_FORMAT_NMS_ADPCM_16,
                     SF_FORMAT_NMS_ADPCM_24, SF_FORMAT_NMS_ADPCM_32, SF_FORMAT_DWVW_16,
                     SF_FORMAT_DWVW_24,      SF_FORMAT_ALAC_16,      SF_FORMAT_ALAC_20,
                     SF_FORMAT_ALAC_24,      SF_FORMAT_ALAC_32};

class WriteFailures : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.ok()); }
    void TearDown() override {
        for (vel_buffer *b : buffers_) vhost::buffer_free(b);
    }

    // A buffer of kFrames frames of a sine, mono, or loaded from a file in
    // format's kept encoding; null when libsndfile here writes no such file.
    vel_buffer *buffer_for(const Format &f) {
        const std::string name = "w" + std::to_string(buffers_.size());
        Audio a{1, kFrames, kRate, 0, std::vector<float>(kFrames)};
        for (int64_t i = 0; i < kFrames; ++i) a.samples[i] = 0.5f * std::sin(0.03f * i);
        vel_buffer *b = nullptr;
        if (!f.kept) {
            b = vhost::buffer_new(name.c_str(), 1, kFrames, kRate);
            if (b) std::copy(a.samples.begin(), a.samples.end(), vhost::buffer_data(b));
        } else {
            SF_INFO info{};
            info.channels = 1;
            info.samplerate = kRate;
            info.format = major_of(f.type) | f.kept;
            if (!info.format || !sf_format_check(&info)) return nullptr;
            const fs::path source = dir_.path("source");
            test_support::write_audio(source, a, info.format);
            std::string error;
            b = vhost::buffer_load(name.c_str(), source.c_str(), &error);
            fs::remove(source);
        }
        if (b) buffers_.push_back(b);
        return b;
    }

    // Writes b to path in a child process whose files may grow to `limit`
    // bytes at most (SIGXFSZ ignored, so that a write past it fails with
    // EFBIG); whether the write succeeded, and its error.
    static bool write_limited(vel_buffer *b, const fs::path &path, const vhost::WriteFormat &f,
                              rlim_t limit, std::string *error) {
        int out[2];
        if (pipe(out) != 0) return false;
        pid_t pid = fork();
        if (pid == 0) {
            close(out[0]);
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit r = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &r);
            std::string why;
            bool wrote = vhost::buffer_write_file_as(b, path.c_str(), f, nullptr, &why);
            (void)!write(out[1], why.data(), why.size());
            _exit(wrote ? 0 : 1);
        }
        close(out[1]);
        char chunk[512];
        error->clear();
        for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;) error->append(chunk, n);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::vector<std::string> names() const { return dir_.names(); }

    test_support::TempDir dir_{"plenwick-write-failures-"};
    std::vector<vel_buffer *> buffers_;
};

// Every format: written whole, it reads back as written; cut short at a
// third, at two thirds, inside its header and at its very last byte, the
// write fails with the system's reason and the earlier file stays as it was,
// with no other file beside it.
TEST_F(WriteFailures, AWriteCutShortAnywhereReplacesNothing) {
    std::vector<Format> formats;
    for (const vhost::WriteContainer &c : vhost::write_containers()) {
        for (const vhost::WriteEncoding &e : vhost::write_encodings())
            formats.push_back({c.name, e.name});
        for (int kept : kKept) formats.push_back({c.name, "", kept});
    }
    int tried = 0;
    for (const Format &f : formats) {
        SCOPED_TRACE(f.what());
        const vhost::WriteFormat wf{f.type, f.encoding};
        std::string error;
        const fs::path target = dir_.path("out");
        if (!vhost::write_check(target.c_str(), wf, &error)) continue;  // not a pair it writes
        vel_buffer *b = buffer_for(f);
        if (!b) continue;
        vhost::WriteResult result;
        if (!vhost::buffer_write_check(b, target.c_str(), wf, &error)) continue;
        ASSERT_TRUE(vhost::buffer_write_file_as(b, target.c_str(), wf, &result, &error)) << error;
        if (f.kept && (result.format & SF_FORMAT_SUBMASK) != f.kept) continue;  // not kept here
        ++tried;
        const auto whole = static_cast<rlim_t>(fs::file_size(target));
        Audio back;
        ASSERT_TRUE(test_support::read_audio(target, &back));
        EXPECT_GE(back.frames, kFrames);
        for (rlim_t limit : {rlim_t(40), whole / 3, 2 * whole / 3, whole - 1}) {
            SCOPED_TRACE("at most " + std::to_string(limit) + " of " + std::to_string(whole) +
                         " bytes");
            dir_.write_text("out", "earlier");
            EXPECT_FALSE(write_limited(b, target, wf, limit, &error));
            // The system's reason, or, where the encoder wrote through a file
            // of its own (ALAC), what the proof found.
            const std::string prefix = "cannot write " + target.string() + ": ";
            EXPECT_TRUE(error == prefix + "File too large" ||
                        error.rfind(prefix + "the file written is incomplete: ", 0) == 0)
                << error;
            EXPECT_EQ(dir_.read_text("out"), "earlier");
            EXPECT_EQ(names(), std::vector<std::string>{"out"});
        }
        fs::remove(target);
    }
    EXPECT_GE(tried, 60) << "the table covers far fewer formats than the library writes";
}

// The proof itself, on files that hold less than their writer wrote: what
// their headers claim is not taken for what they hold.
TEST_F(WriteFailures, AFileIsProvenByWhatItHoldsNotByWhatItClaims) {
    const struct Case {
        const char *what;
        int format;
        int64_t cut;  // bytes cut off the end; -1: the file emptied
        std::string why;  // empty: it holds what was written
    } cases[] = {
        {"PCM in WAV, whole", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0, ""},
        {"PCM in WAV, cut", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100,
         "the file written is incomplete: it holds 2950 of 3000 frames"},
        {"float in AIFF, cut", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 4,
         "the file written is incomplete: it holds 2999 of 3000 frames"},
        {"PCM in AU, cut", SF_FORMAT_AU | SF_FORMAT_PCM_24, 3,
         "the file written is incomplete: it holds 2999 of 3000 frames"},
        {"FLAC, cut (its header still claims all)", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 200,
         "the file written is incomplete: it cannot be read to its end (*"},
        {"MP3, cut (its tag still claims all)", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 300,
         "the file written is incomplete: it reads back as *"},
        {"IMA ADPCM in WAV, whole (its last block filled up)", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM,
         0, ""},
        {"IMA ADPCM in WAV, cut", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 600,
         "the file written is incomplete: it reads back as *"},
        {"Opus, whole", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0, ""},
        {"Vorbis, emptied", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1,
         "the file written is incomplete: it cannot be read back (*"},
    };
    Audio a{1, kFrames, kRate, 0, std::vector<float>(kFrames)};
    for (int64_t i = 0; i < kFrames; ++i) a.samples[i] = 0.5f * std::sin(0.03f * i);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir_.path("f");
        test_support::write_audio(file, a, c.format);
        const auto size = static_cast<int64_t>(fs::file_size(file));
        fs::resize_file(file, c.cut < 0 ? 0 : static_cast<uintmax_t>(size - c.cut));
        int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string why;
        EXPECT_EQ(vhost::written_file_holds(fd, c.format, 1, kRate, kFrames, &why), c.why.empty());
        if (!c.why.empty() && c.why.back() == '*')
            EXPECT_EQ(why.substr(0, c.why.size() - 1), c.why.substr(0, c.why.size() - 1));
        else
            EXPECT_EQ(why, c.why);
        // Another shape than the one written is not it either.
        if (c.why.empty()) {
            EXPECT_FALSE(vhost::written_file_holds(fd, c.format, 2, kRate, kFrames, &why));
            EXPECT_FALSE(vhost::written_file_holds(fd, c.format, 1, kRate, kFrames + 2000, &why));
        }
        close(fd);
    }
}

}  // namespace
