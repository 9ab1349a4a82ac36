// Audio files made and read through libsndfile, and headers patched in place.
#include "audio_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>

namespace test_support {

// On a failed open *a is left as it was; on a short read it has already been overwritten, with
// zeros where samples are lacking.
bool read_audio(const std::filesystem::path &path, Audio *a) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return false;
    a->channels = info.channels;
    a->frames = info.frames;
    a->rate = info.samplerate;
    a->format = info.format;
    // The size comes from the header's claim, not from what the file really holds.
    a->samples.assign(static_cast<size_t>(info.frames * info.channels), 0);
    sf_count_t got = sf_readf_float(f, a->samples.data(), info.frames);
    sf_close(f);
    return got == info.frames;
}

// a.samples must hold at least a.frames * a.channels floats, since libsndfile is told only the
// frame count. a.format is ignored in favour of format.
void write_audio(const std::filesystem::path &path, const Audio &a, int format,
                 const std::vector<int> &map) {
    SF_INFO info{};
    info.channels = a.channels;
    info.samplerate = a.rate;
    info.format = format;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(f) << sf_strerror(nullptr);
    if (!map.empty()) {
        // The size is passed in bytes, and libsndfile wants exactly one entry for each channel.
        ASSERT_TRUE(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, const_cast<int *>(map.data()),
                               static_cast<int>(map.size() * sizeof(int))));
    }
    ASSERT_EQ(sf_writef_float(f, a.samples.data(), a.frames), a.frames);
    sf_close(f);
}

void write_wav(const std::filesystem::path &path, const Audio &a) {
    write_audio(path, a, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

std::vector<int> channel_map_of(const std::filesystem::path &path) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<int> map(static_cast<size_t>(info.channels));
    // A file that stores no map makes the command return something other than SF_TRUE; the caller
    // then gets an empty vector, as for a file that cannot be opened.
    bool has = sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                          static_cast<int>(map.size() * sizeof(int))) == SF_TRUE;
    sf_close(f);
    return has ? map : std::vector<int>{};
}

void patch_file(const std::filesystem::path &path, std::streamoff at,
                const std::vector<unsigned char> &bytes) {
    // Opening for reading and writing keeps the existing content, where writing alone would
    // truncate the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The 36-bit total-samples field of STREAMINFO starts in the low half of the
// byte 13 bytes into the block, after "fLaC" and the block's 4-byte header;
// the high half is the end of the bits-per-sample field, and stays.
void claim_flac_frames(const std::filesystem::path &path, uint64_t frames) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(8 + 13);
    // These four bits belong to the neighbouring field and are put back below. With a high half of
    // 0xf0, a claim of 0x123456789 frames is written as f1 23 45 67 89.
    int high = in.get() & 0xf0;
    in.close();
    patch_file(path, 8 + 13,
               {static_cast<unsigned char>(high | (frames >> 32 & 0xf)),
                static_cast<unsigned char>(frames >> 24), static_cast<unsigned char>(frames >> 16),
                static_cast<unsigned char>(frames >> 8), static_cast<unsigned char>(frames)});
}

void claim_wav_data_bytes(const std::filesystem::path &path, uint32_t bytes) {
    std::ifstream in(path, std::ios::binary);
    std::string head(4096, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    in.close();
    // The search starts after the 12 bytes of "RIFF", the file size and "WAVE", and finds only a
    // chunk that begins within the first 4096 bytes. The size field follows the 4-byte name, low
    // byte first: 1000 becomes e8 03 00 00.
    size_t data = head.find("data", 12);
    ASSERT_NE(data, std::string::npos) << path;
    patch_file(path, static_cast<std::streamoff>(data + 4),
               {static_cast<unsigned char>(bytes), static_cast<unsigned char>(bytes >> 8),
                static_cast<unsigned char>(bytes >> 16), static_cast<unsigned char>(bytes >> 24)});
}

void write_flac_claiming(const std::filesystem::path &path, const Audio &a, uint64_t frames) {
    // The file must be complete and closed before the patch, as libsndfile writes the frame count
    // into the header itself.
    write_audio(path, a, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    claim_flac_frames(path, frames);
}

}  // namespace test_support
