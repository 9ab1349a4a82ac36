// velmor-bench-write: what the proof of a write (the file read back against
// what was written) costs against the write it belongs to.  A buffer of one
// hour of 48 kHz stereo is written as 16-bit PCM WAV with
// buffer_write_file_as, which proves the file before it takes its name;
// then written_file_holds is called alone on the file just written, as the
// write calls it (a descriptor of the file, its format, shape and frames).
// Each repetition gives the ratio proof/write; the median is reported with
// its spread.  The disk's speed varies from run to run; the ratio of two
// timings made back to back varies far less.  Also told: the bytes the
// proof made the system fetch from the disk (/proc/self/io), which are none
// while the file just written is in the page cache.  --encoding writes
// another encoding than PCM 16 (flac: a proof that decodes the whole file).
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velmor_audio_file.h"
#include "velmor_host.h"

namespace {

// The bytes this process has made the system fetch from storage; -1 when
// the system does not tell.
long long storage_read_bytes() {
    FILE *io = std::fopen("/proc/self/io", "r");
    if (!io) return -1;
    long long bytes = -1;
    char line[128];
    while (std::fgets(line, sizeof line, io))
        if (std::sscanf(line, "read_bytes: %lld", &bytes) == 1) break;
    std::fclose(io);
    return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmor-bench-write [--minutes N] [--repeat N] [--dir DIR] [--encoding E]\n"
                 "  a buffer of N minutes (default 60) of 48 kHz stereo noise, written as\n"
                 "  WAV in encoding E (default pcm16; flac: a FLAC file) to DIR (default:\n"
                 "  the working directory), N times (default 3)\n");
    return 2;
}

// What the command line asks for.
struct Args {
    double minutes = 60;
    int repeat = 3;
    std::string dir = ".", encoding = "pcm16";
};

// The command line read into *args; false when it is not understood.
bool parse_args(int argc, char **argv, Args *args) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return false;
        if (a == "--minutes") args->minutes = std::atof(argv[++i]);
        else if (a == "--repeat") args->repeat = std::atoi(argv[++i]);
        else if (a == "--dir") args->dir = argv[++i];
        else if (a == "--encoding") args->encoding = argv[++i];
        else return false;
    }
    return args->minutes > 0 && args->repeat >= 1;
}

constexpr int kRate = 48000, kChannels = 2;

// A buffer of the given frames of noise at -6 dB, so that a compressed file
// is as large as music makes it; null (and said) when it cannot be made.
vel_buffer *noise_buffer(int64_t frames) {
    vel_buffer *b = vhost::buffer_new("bench", kChannels, frames, kRate);
    if (!b) {
        std::fprintf(stderr, "velmor-bench-write: cannot make a buffer of %lld frames\n",
                     static_cast<long long>(frames));
        return nullptr;
    }
    float *samples = vhost::buffer_lock_nowait(b);
    uint32_t seed = 1;
    for (int64_t i = 0; samples && i < frames * kChannels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        samples[i] = static_cast<float>(static_cast<int32_t>(seed)) * (0.5f / 2147483648.0f);
    }
    if (samples) vhost::buffer_unlock_nowait(b);
    return b;
}

// One write of b to path and its proof, timed and told; the ratio
// proof/write added to *ratios and the bytes the proof fetched to *fetched.
// False (and said) when the write or its proof fails.
bool write_and_prove(vel_buffer *b, int64_t frames, const std::string &path,
                     const vhost::WriteFormat &format, std::vector<double> *ratios,
                     long long *fetched) {
    std::string error;
    auto start = std::chrono::steady_clock::now();
    vhost::WriteResult written;
    if (!vhost::buffer_write_file_as(b, path.c_str(), format, &written, &error)) {
        std::fprintf(stderr, "velmor-bench-write: %s\n", error.c_str());
        return false;
    }
    const double write = seconds_since(start);
    int fd = open(path.c_str(), O_RDONLY);
    const long long read_before = storage_read_bytes();
    start = std::chrono::steady_clock::now();
    bool holds = fd >= 0 && vhost::written_file_holds(fd, written.format, kChannels, kRate,
                                                      frames, &error);
    const double proof = seconds_since(start);
    const long long read = storage_read_bytes() - read_before;
    *fetched = read_before < 0 || *fetched < 0 ? -1 : *fetched + read;
    if (fd >= 0) close(fd);
    if (!holds) {
        std::fprintf(stderr, "velmor-bench-write: %s\n", error.c_str());
        return false;
    }
    ratios->push_back(proof / write);
    std::printf("write %.3f s, proof %.6f s: %.4f %%, %lld bytes fetched from the disk\n",
                write, proof, 100 * proof / write, read_before < 0 ? -1 : read);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Args args;
    if (!parse_args(argc, argv, &args)) return usage();
    const auto frames = static_cast<int64_t>(std::llround(args.minutes * 60 * kRate));
    vel_buffer *b = noise_buffer(frames);
    if (!b) return 1;
    const bool flac = args.encoding == "flac";
    const std::string path =
        args.dir + (flac ? "/velmor-bench-write.flac" : "/velmor-bench-write.wav");
    vhost::WriteFormat format;
    if (!flac) format.encoding = args.encoding;
    std::vector<double> ratios;
    long long fetched = 0;
    for (int r = 0; r < args.repeat; ++r)
        if (!write_and_prove(b, frames, path, format, &ratios, &fetched)) return 1;
    unlink(path.c_str());
    std::sort(ratios.begin(), ratios.end());
    std::printf("proof_vs_write_%s_pct %.4f (%.4f-%.4f) over %d writes of %.0f minutes\n",
                args.encoding.c_str(), 100 * ratios[ratios.size() / 2], 100 * ratios.front(),
                100 * ratios.back(), args.repeat, args.minutes);
    std::printf("proof_disk_read_bytes %lld (all proofs; -1: the system does not tell)\n",
                fetched);
    vhost::buffer_free(b);
    return 0;
}
