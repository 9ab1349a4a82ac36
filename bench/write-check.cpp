// velmor-bench-write: what the proof of a write (the file read back against
// what was written) costs against the write it belongs to.  A buffer of one
// hour of 48 kHz stereo is written as 16-bit PCM WAV with
// buffer_write_file_as, which proves the file before it takes its name;
// then written_file_holds is called alone on the file just written, as the
// write calls it (a descriptor of the file, its format, shape and frames).
// Each repetition gives the ratio proof/write; the median is reported with
// its spread.  The disk's speed varies from run to run; the ratio of two
// timings made back to back varies far less.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velmor_audio_file.h"
#include "velmor_host.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: velmor-bench-write [--minutes N] [--repeat N] [--dir DIR]\n"
                 "  a buffer of N minutes (default 60) of 48 kHz stereo, written as PCM 16\n"
                 "  WAV to DIR (default: the working directory), N times (default 3)\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    double minutes = 60;
    int repeat = 3;
    std::string dir = ".";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        if (a == "--minutes") minutes = std::atof(argv[++i]);
        else if (a == "--repeat") repeat = std::atoi(argv[++i]);
        else if (a == "--dir") dir = argv[++i];
        else return usage();
    }
    if (!(minutes > 0) || repeat < 1) return usage();
    const int rate = 48000, channels = 2;
    const auto frames = static_cast<int64_t>(std::llround(minutes * 60 * rate));
    vel_buffer *b = vhost::buffer_new("bench", channels, frames, rate);
    if (!b) {
        std::fprintf(stderr, "velmor-bench-write: cannot make a buffer of %lld frames\n",
                     static_cast<long long>(frames));
        return 1;
    }
    // Silence: PCM 16 converts and writes every sample whatever it is.
    const std::string path = dir + "/velmor-bench-write.wav";
    vhost::WriteFormat format;
    format.encoding = "pcm16";
    std::vector<double> ratios;
    for (int r = 0; r < repeat; ++r) {
        std::string error;
        auto start = std::chrono::steady_clock::now();
        if (!vhost::buffer_write_file_as(b, path.c_str(), format, nullptr, &error)) {
            std::fprintf(stderr, "velmor-bench-write: %s\n", error.c_str());
            return 1;
        }
        const double write = seconds_since(start);
        int fd = open(path.c_str(), O_RDONLY);
        start = std::chrono::steady_clock::now();
        bool holds = fd >= 0 && vhost::written_file_holds(fd, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                                                          channels, rate, frames, &error);
        const double proof = seconds_since(start);
        if (fd >= 0) close(fd);
        if (!holds) {
            std::fprintf(stderr, "velmor-bench-write: %s\n", error.c_str());
            return 1;
        }
        ratios.push_back(proof / write);
        std::printf("write %.3f s, proof %.6f s: %.4f %%\n", write, proof, 100 * proof / write);
    }
    unlink(path.c_str());
    std::sort(ratios.begin(), ratios.end());
    std::printf("proof_vs_write_pcm16_pct %.4f (%.4f-%.4f) over %d writes of %.0f minutes\n",
                100 * ratios[ratios.size() / 2], 100 * ratios.front(), 100 * ratios.back(),
                repeat, minutes);
    vhost::buffer_free(b);
    return 0;
}
