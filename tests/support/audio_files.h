// Audio files for the tests, made and read through libsndfile alone, so that
// they judge the code under test by a reader and writer of its own; and
// lying headers made from honest files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Interleaved samples and their layout, as an audio file holds them.
struct Audio {
    int channels = 0;
    int64_t frames = 0;
    int rate = 0;
    int format = 0;  // libsndfile's SF_FORMAT_* of a file read; unused for writes
    std::vector<float> samples;
    // Channels count from 1, as scripts count them.
    float at(int64_t frame, int channel) const { return samples[frame * channels + channel - 1]; }
};

// Reads a whole file; false if libsndfile cannot open it or it ends early.
bool read_audio(const std::filesystem::path &path, Audio *a);

// Writes a in the given libsndfile format, with a channel map when one is
// given.  A failure is a fatal failure of the test.
void write_audio(const std::filesystem::path &path, const Audio &a, int format,
                 const std::vector<int> &map = {});
// As 32-bit float WAV.
void write_wav(const std::filesystem::path &path, const Audio &a);

// The channel map a file stores, or none.
std::vector<int> channel_map_of(const std::filesystem::path &path);

// Writes bytes over a file's own, from offset at on.
void patch_file(const std::filesystem::path &path, std::streamoff at,
                const std::vector<unsigned char> &bytes);
// Makes a FLAC stream's header claim `frames` frames (0: length unknown).
void claim_flac_frames(const std::filesystem::path &path, uint64_t frames);
// Makes a WAV file's data chunk claim `bytes` bytes.  A file without one is a
// fatal failure of the test.
void claim_wav_data_bytes(const std::filesystem::path &path, uint32_t bytes);
// A 16-bit FLAC file of the samples whose header then claims `frames` frames.
void write_flac_claiming(const std::filesystem::path &path, const Audio &a, uint64_t frames);

}  // namespace test_support
