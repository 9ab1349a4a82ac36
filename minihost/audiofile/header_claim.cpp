// How many frames a file's header claims.  libsndfile trims the data size
// that a WAV, RF64, W64, AIFF or AU header states to what the file holds and
// reports only that, so a file cut short would pass for a whole one (and
// refuses a CAF file cut short as malformed); this reads the claim from the
// header itself, so that a read can tell when the file ends early.  The same
// for the counts libsndfile takes as the whole length (FLAC's) or leaves
// unread (RF64's), and for an Ogg stream, whose end is a page's flag.  And
// the length libsndfile gives an MPEG stream with no tag that states it is
// its own estimate, not a claim.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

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

// Where a data chunk's samples start and how many bytes its header claims
// for them (-1: as many as there are, to the end of the file).
struct Span {
    int64_t start = -1, bytes = -1;
};

// RIFF/RIFX WAV and RF64: the "data" chunk (RF64's size from its "ds64"
// chunk, which also gives a frame count: *ds64_frames, 0 for none).  A size
// of 0 or 0xffffffff means a length left to the end of the file, and so does
// 0x7ffff000, which a writer to a stream (sox) leaves when it cannot go back
// to set the length.
Span wav_data(const Bytes &file, bool big_endian, bool rf64, int64_t *ds64_frames = nullptr) {
    int64_t at = 12, ds64_data = -1;
    for (int i = 0; i < kMostChunks; ++i) {
        unsigned char head[8];
        if (!file.at(at, head, sizeof head)) return {};
        uint64_t size = big_endian ? big(head + 4, 4) : little(head + 4, 4);
        if (std::memcmp(head, "ds64", 4) == 0 && rf64) {
            unsigned char sizes[24];
            if (!file.at(at + 8, sizes, sizeof sizes)) return {};
            ds64_data = static_cast<int64_t>(little(sizes + 8, 8) & INT64_MAX);
            if (ds64_frames) *ds64_frames = static_cast<int64_t>(little(sizes + 16, 8) & INT64_MAX);
        }
        if (std::memcmp(head, "data", 4) == 0) {
            if (rf64 && size == 0xffffffff) return {at + 8, ds64_data};
            return {at + 8, size == 0 || size == 0xffffffff || size == 0x7ffff000
                                ? -1
                                : static_cast<int64_t>(size)};
        }
        at += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return {};
}

// W64: chunks named by GUIDs, each size counting its 24-byte head, each
// chunk starting on 8 bytes.
Span w64_data(const Bytes &file) {
    static const unsigned char data_guid[16] = {'d',  'a',  't',  'a',  0xf3, 0xac, 0xd3, 0x11,
                                                0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
    int64_t at = 40;
    for (int i = 0; i < kMostChunks; ++i) {
        unsigned char head[24];
        if (!file.at(at, head, sizeof head)) return {};
        uint64_t size = little(head + 16, 8);
        if (size < 24 || size > uint64_t(INT64_MAX) - 8) return {};
        if (std::memcmp(head, data_guid, 16) == 0) return {at + 24, static_cast<int64_t>(size - 24)};
        at += static_cast<int64_t>((size + 7) & ~uint64_t(7));
    }
    return {};
}

// AU: ".snd" (big-endian) or ".snd" reversed, the offset of the samples,
// then their size; a size of all ones is a length left to the end of the
// file.
Span au_data(const unsigned char head[16]) {
    uint64_t (*const field)(const unsigned char *, int) =
        std::memcmp(head, ".snd", 4) == 0 ? big : std::memcmp(head, "dns.", 4) == 0 ? little
                                                                                    : nullptr;
    if (!field) return {};
    const uint64_t size = field(head + 8, 4);
    return {static_cast<int64_t>(field(head + 4, 4)),
            size == 0xffffffff ? -1 : static_cast<int64_t>(size)};
}

// The data of a WAV, RF64, W64 or AU file whose first 16 bytes are head.
Span data_of(const Bytes &file, int format, const unsigned char head[16],
             int64_t *ds64_frames = nullptr) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
            if (std::memcmp(head + 8, "WAVE", 4) != 0) return {};
            if (std::memcmp(head, "RIFF", 4) == 0) return wav_data(file, false, false);
            if (std::memcmp(head, "RIFX", 4) == 0) return wav_data(file, true, false);
            if (std::memcmp(head, "RF64", 4) == 0) return wav_data(file, false, true, ds64_frames);
            return {};
        case SF_FORMAT_W64:
            return std::memcmp(head, "riff", 4) == 0 ? w64_data(file) : Span{};
        case SF_FORMAT_AU:
            return au_data(head);
        default:
            return {};
    }
}

// The 36 bits of a FLAC frame count, the last of STREAMINFO's 8 bytes of
// rate, channels, bits and count.
constexpr uint64_t kFlacCount = (uint64_t(1) << 36) - 1;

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
            // Channels (2 bytes), frames (4), bits (2), rate (10) and, in
            // AIFC, the compression.  IMA ADPCM ("ima4") counts packets of
            // 64 frames.
            unsigned char fields[22];
            if (!file.at(at + 8, fields, 6)) return -1;
            frames = static_cast<int64_t>(big(fields + 2, 4));
            if (size >= 22 && file.at(at + 8, fields, sizeof fields) &&
                std::memcmp(fields + 18, "ima4", 4) == 0)
                frames *= 64;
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
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_AIFF:
            if (std::memcmp(head, "FORM", 4) != 0) return -1;
            return aiff_frames(file);
        case SF_FORMAT_CAF: {
            if (std::memcmp(head, "caff", 4) != 0) return -1;
            const int64_t bytes = caf_data(file).bytes;
            return bytes < 0 || frame_bytes == 0 ? -1 : bytes / frame_bytes;
        }
        case SF_FORMAT_FLAC: {
            const int64_t at = flac_count_at(fd);
            unsigned char count[8];
            return at < 0 || !file.at(at, count, sizeof count)
                       ? -1
                       : static_cast<int64_t>(big(count, 8) & kFlacCount);
        }
        default: {
            int64_t ds64_frames = 0;
            const Span data = data_of(file, format, head, &ds64_frames);
            if (frame_bytes == 0) return -1;
            // RF64 states the frame count besides the data size; where the
            // two disagree, the count is the claim.
            if (ds64_frames > 0) return ds64_frames;
            return data.bytes < 0 ? -1 : data.bytes / frame_bytes;
        }
    }
}

int64_t cut_data_end(int fd, int format) {
    const Bytes file{fd};
    unsigned char head[16];
    struct stat st;
    if (sample_bytes(format) != 0 || !file.at(0, head, sizeof head) || fstat(fd, &st) != 0)
        return -1;
    const Span data = data_of(file, format, head);
    if (data.start < 0 || data.bytes < 0 || data.bytes > INT64_MAX - data.start) return -1;
    return data.start + data.bytes > st.st_size ? data.start + data.bytes : -1;
}

int64_t flac_count_at(int fd) {
    // "fLaC", then the first metadata block, which is STREAMINFO: a 4-byte
    // head, 10 bytes of block and frame sizes, then 8 bytes of rate (20
    // bits), channels (3), bits (5) and the frame count (36).
    unsigned char head[26];
    if (!Bytes{fd}.at(0, head, sizeof head) || std::memcmp(head, "fLaC", 4) != 0 ||
        (head[4] & 0x7f) != 0)
        return -1;
    return (big(head + 18, 8) & kFlacCount) != 0 ? 18 : -1;
}

bool ogg_unended(int fd) {
    const Bytes file{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // Page by page from the start: each a 27-byte head ("OggS", version 0,
    // its flags, ..., the count of segments), the segments' sizes, then the
    // segments.  Bytes that are not a page are not this reader's to judge.
    int64_t at = 0;
    unsigned char flags = 0;
    for (;;) {
        unsigned char head[27 + 255];
        if (at == st.st_size) return (flags & 0x04) == 0;  // the last page ends the stream
        if (!file.at(at, head, 27)) return true;  // the file ends inside a page's head
        if (std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) return false;
        flags = head[5];
        const int segments = head[26];
        if (!file.at(at + 27, head + 27, static_cast<size_t>(segments))) return true;
        int64_t body = 0;
        for (int i = 0; i < segments; ++i) body += head[27 + i];
        at += 27 + segments + body;
        if (at > st.st_size) return true;  // the file ends inside a page
    }
}

bool aiff_rate_usable(int fd, std::string *rate) {
    const Bytes file{fd};
    unsigned char head[12];
    if (!file.at(0, head, sizeof head) || std::memcmp(head, "FORM", 4) != 0) return true;
    int64_t at = 12;
    for (int i = 0; i < kMostChunks; ++i) {
        unsigned char chunk[8 + 18];
        if (!file.at(at, chunk, 8)) return true;
        const uint64_t size = big(chunk + 4, 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            if (!file.at(at + 8, chunk + 8, 18)) return true;
            // The rate: an 80-bit IEEE 754 extended number, its sign and
            // 15-bit exponent, then a 64-bit mantissa.
            const unsigned char *x = chunk + 8 + 8;
            const int exponent = (x[0] & 0x7f) << 8 | x[1];
            const uint64_t mantissa = big(x + 2, 8);
            if (exponent == 0x7fff) {
                *rate = (mantissa << 1) == 0 ? (x[0] & 0x80 ? "-inf" : "inf") : "nan";
                return false;
            }
            if (mantissa == 0 || (x[0] & 0x80)) {
                *rate = mantissa == 0 ? "0" : "below 0";
                return false;
            }
            return true;
        }
        at += 8 + static_cast<int64_t>(size + (size & 1));
    }
    return true;
}

}  // namespace vhost_audio_file
