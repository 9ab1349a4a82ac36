// How many frames a file's header claims.  libsndfile trims the data size
// that a WAV, RF64, W64, AIFF or AU header states to what the file holds and
// reports only that, so a file cut short would pass for a whole one (and
// refuses a CAF file cut short as malformed); this reads the claim from the
// header itself, so that a read can tell when the file ends early.  And the
// length libsndfile gives an MPEG stream with no tag that states it is its
// own estimate, not a claim.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "audio_file_internal.h"

namespace {

// Reads bytes of the file at an offset: all of them, or false.
struct Bytes {
    int fd;
    bool at(int64_t offset, void *to, size_t n) const {
        return offset >= 0 && pread(fd, to, n, offset) == static_cast<ssize_t>(n);
    }
};

uint64_t little(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
uint64_t big(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// A header walks at most this many chunks before its data; more is not a
// header but a file made to keep a reader busy.
constexpr int kMostChunks = 4096;

// RIFF/RIFX WAV and RF64: the size of the "data" chunk (RF64's from its
// "ds64" chunk).  0 and 0xffffffff mean a length left to the end of the
// file, and so does 0x7ffff000, which a writer to a stream (sox) leaves when
// it cannot go back to set the length.
int64_t wav_data_bytes(const Bytes &file, bool big_endian, bool rf64) {
    int64_t at = 12, ds64_data = -1;
    for (int i = 0; i < kMostChunks; ++i) {
        unsigned char head[8];
        if (!file.at(at, head, sizeof head)) return -1;
        uint64_t size = big_endian ? big(head + 4, 4) : little(head + 4, 4);
        if (std::memcmp(head, "ds64", 4) == 0 && rf64) {
            unsigned char sizes[16];
            if (!file.at(at + 8, sizes, sizeof sizes)) return -1;
            ds64_data = static_cast<int64_t>(little(sizes + 8, 8) & INT64_MAX);
        }
        if (std::memcmp(head, "data", 4) == 0) {
            if (rf64 && size == 0xffffffff) return ds64_data;
            return size == 0 || size == 0xffffffff || size == 0x7ffff000
                       ? -1
                       : static_cast<int64_t>(size);
        }
        at += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return -1;
}

// W64: chunks named by GUIDs, each size counting its 24-byte head, each
// chunk starting on 8 bytes.
int64_t w64_data_bytes(const Bytes &file) {
    static const unsigned char data_guid[16] = {'d',  'a',  't',  'a',  0xf3, 0xac, 0xd3, 0x11,
                                                0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
    int64_t at = 40;
    for (int i = 0; i < kMostChunks; ++i) {
        unsigned char head[24];
        if (!file.at(at, head, sizeof head)) return -1;
        uint64_t size = little(head + 16, 8);
        if (size < 24 || size > uint64_t(INT64_MAX) - 8) return -1;
        if (std::memcmp(head, data_guid, 16) == 0) return static_cast<int64_t>(size - 24);
        at += static_cast<int64_t>((size + 7) & ~uint64_t(7));
    }
    return -1;
}

// AIFF and AIFC: the frame count of the "COMM" chunk, unless the "SSND"
// chunk's size is 0x7f000008, which a writer to a stream (sox) leaves when it
// cannot go back to set the length, with a frame count to match.
int64_t aiff_frames(const Bytes &file) {
    int64_t at = 12, frames = -1;
    bool comm = false, ssnd = false;
    for (int i = 0; i < kMostChunks && !(comm && ssnd); ++i) {
        unsigned char head[8];
        if (!file.at(at, head, sizeof head)) break;
        uint64_t size = big(head + 4, 4);
        if (std::memcmp(head, "COMM", 4) == 0) {
            unsigned char fields[6];
            if (!file.at(at + 8, fields, sizeof fields)) return -1;
            frames = static_cast<int64_t>(big(fields + 2, 4));
            comm = true;
        }
        if (std::memcmp(head, "SSND", 4) == 0) {
            if (size == 0x7f000008) return -1;
            ssnd = true;
        }
        at += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return frames;
}

// CAF: chunks of a 4-byte type and a signed 8-byte size; the "data"
// chunk's size counts a 4-byte edit count before the samples, and -1 means
// data to the end of the file.
struct CafData {
    int64_t size_at = -1;  // where the data chunk's size lies
    int64_t bytes = -1;    // the bytes of samples it claims; -1: to the end
    bool fixed_width = false;  // the encoding is PCM, u-law or A-law
};

CafData caf_data(const Bytes &file) {
    CafData data;
    int64_t at = 8;
    for (int i = 0; i < kMostChunks; ++i) {
        unsigned char head[12];
        if (!file.at(at, head, sizeof head)) return {};
        const int64_t size = static_cast<int64_t>(big(head + 4, 8));
        if (std::memcmp(head, "desc", 4) == 0) {
            unsigned char id[4];
            if (!file.at(at + 12 + 8, id, sizeof id)) return {};
            data.fixed_width = std::memcmp(id, "lpcm", 4) == 0 ||
                               std::memcmp(id, "ulaw", 4) == 0 || std::memcmp(id, "alaw", 4) == 0;
        }
        if (std::memcmp(head, "data", 4) == 0) {
            data.size_at = at + 4;
            data.bytes = size < 4 ? -1 : size - 4;
            return data;
        }
        if (size < 0 || size > INT64_MAX - 12 - at) return {};
        at += 12 + size;
    }
    return {};
}

// An MPEG stream's length is stated only by a Xing or Info tag in its first
// frame (after any ID3v2 tag); without one, libsndfile estimates it from the
// file's size, and the estimate may be more or less than the stream holds.
bool mpeg_states_length(const Bytes &file) {
    unsigned char id3[10];
    int64_t at = 0;
    if (file.at(0, id3, sizeof id3) && std::memcmp(id3, "ID3", 3) == 0)
        at = 10 + (id3[6] & 0x7f) * (1 << 21) + (id3[7] & 0x7f) * (1 << 14) +
             (id3[8] & 0x7f) * (1 << 7) + (id3[9] & 0x7f) + (id3[5] & 0x10 ? 10 : 0);
    // The tag follows the frame header and side information: at most 40
    // bytes in.
    unsigned char frame[48];
    if (!file.at(at, frame, sizeof frame)) return false;
    for (size_t i = 4; i + 4 <= sizeof frame; ++i)
        if (std::memcmp(frame + i, "Xing", 4) == 0 || std::memcmp(frame + i, "Info", 4) == 0)
            return true;
    return false;
}

}  // namespace

namespace vhost_audio_file {

// The bytes of a sample in an encoding of fixed width; 0 for the others
// (ADPCM, GSM and the like), whose data size says no exact frame count.
int64_t sample_bytes(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

int64_t caf_cut_size_at(int fd) {
    const Bytes file{fd};
    unsigned char head[4];
    if (!file.at(0, head, sizeof head) || std::memcmp(head, "caff", 4) != 0) return -1;
    const CafData data = caf_data(file);
    struct stat st;
    if (!data.fixed_width || data.bytes < 0 || fstat(fd, &st) != 0) return -1;
    // The samples start after the size and the 4-byte edit count.
    return data.bytes > st.st_size - (data.size_at + 8 + 4) ? data.size_at : -1;
}

bool length_is_estimate(int fd, int format) {
    return (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !mpeg_states_length(Bytes{fd});
}

int64_t header_claimed_frames(int fd, int format, int channels) {
    const Bytes file{fd};
    const int64_t frame_bytes = sample_bytes(format) * channels;
    unsigned char head[16];
    if (channels <= 0 || !file.at(0, head, sizeof head)) return -1;
    int64_t bytes = -1;
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
            if (std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
            if (std::memcmp(head, "RIFF", 4) == 0) bytes = wav_data_bytes(file, false, false);
            if (std::memcmp(head, "RIFX", 4) == 0) bytes = wav_data_bytes(file, true, false);
            if (std::memcmp(head, "RF64", 4) == 0) bytes = wav_data_bytes(file, false, true);
            break;
        case SF_FORMAT_W64:
            if (std::memcmp(head, "riff", 4) != 0) return -1;
            bytes = w64_data_bytes(file);
            break;
        case SF_FORMAT_AIFF:
            if (std::memcmp(head, "FORM", 4) != 0) return -1;
            return aiff_frames(file);
        case SF_FORMAT_CAF:
            if (std::memcmp(head, "caff", 4) != 0) return -1;
            bytes = caf_data(file).bytes;
            break;
        case SF_FORMAT_AU:
            // ".snd" (big-endian) or ".snd" reversed; a size of all ones
            // is a length left to the end of the file.
            if (std::memcmp(head, ".snd", 4) == 0)
                bytes = static_cast<int64_t>(big(head + 8, 4));
            if (std::memcmp(head, "dns.", 4) == 0)
                bytes = static_cast<int64_t>(little(head + 8, 4));
            if (bytes == 0xffffffff) bytes = -1;
            break;
        default:
            return -1;
    }
    return bytes < 0 || frame_bytes == 0 ? -1 : bytes / frame_bytes;
}

}  // namespace vhost_audio_file
