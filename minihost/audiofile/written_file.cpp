// The proof a write gives before its file takes a name: the file is read
// again, as any reader would read it, and must hold what was written.
// Encoders may drop a failed write of their own (a full disk in a final
// flush, a file size limit), so that a file cut short would otherwise pass
// for a whole one.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio_file_internal.h"

namespace {

// Encodings that code whole blocks: the last block is filled up, so a file
// reads back as a few frames more than were written.
bool pads_blocks(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_IMA_ADPCM:
        case SF_FORMAT_MS_ADPCM:
        case SF_FORMAT_GSM610:
        case SF_FORMAT_G721_32:
        case SF_FORMAT_G723_24:
        case SF_FORMAT_G723_40:
        case SF_FORMAT_NMS_ADPCM_16:
        case SF_FORMAT_NMS_ADPCM_24:
        case SF_FORMAT_NMS_ADPCM_32:
            return true;
        default:
            return false;
    }
}

// Containers whose header states the data's size, which libsndfile trims
// to what the file holds: for samples of fixed width, the frames it counts
// are those the file holds.
bool counts_held_frames(int format) {
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV:
        case SF_FORMAT_WAVEX:
        case SF_FORMAT_RF64:
        case SF_FORMAT_W64:
        case SF_FORMAT_AIFF:
        case SF_FORMAT_CAF:
        case SF_FORMAT_AU:
            return vhost_audio_file::sample_bytes(format) > 0;
        default:
            return false;
    }
}

// The frames the open file decodes to, read to its end; -1 when the decoder
// fails on the way.
int64_t decoded_frames(SNDFILE *f, int channels) {
    const sf_count_t block = std::max<sf_count_t>(1, 65536 / channels);
    std::vector<float> samples(static_cast<size_t>(block) * static_cast<size_t>(channels));
    int64_t frames = 0;
    for (sf_count_t n; (n = sf_readf_float(f, samples.data(), block)) > 0;) frames += n;
    return sf_error(f) == SF_ERR_NO_ERROR ? frames : -1;
}

std::string frames_text(int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

}  // namespace

namespace vhost_audio_file {

bool written_file_holds(int fd, int sf_format, int channels, int rate, int64_t frames,
                        std::string *why) {
    const std::string short_file = "the file written is incomplete: ";
    // libsndfile takes a file open at fd to start where fd stands.
    int copy = dup(fd);
    SF_INFO info{};
    SNDFILE *f = copy < 0 || lseek(copy, 0, SEEK_SET) != 0
                     ? nullptr
                     : sf_open_fd(copy, SFM_READ, &info, SF_TRUE);
    if (!f) {
        if (copy >= 0) close(copy);
        *why = short_file + "it cannot be read back (" + sf_strerror(nullptr) + ")";
        return false;
    }
    bool holds = true;
    if (info.channels != channels || info.samplerate != rate) {
        *why = short_file + "it reads back as " + std::to_string(info.channels) +
               " channels at " + std::to_string(info.samplerate) + " Hz, not " +
               std::to_string(channels) + " at " + std::to_string(rate) + " Hz";
        holds = false;
    } else if (counts_held_frames(sf_format)) {
        // Samples of fixed width: libsndfile counts the frames the file
        // holds (the data its header claims, trimmed to the file's size), and
        // the header's own claim is read from the header.
        const int64_t claimed = vhost_audio_file::header_claimed_frames(fd, sf_format, channels);
        if (claimed >= 0 && claimed != frames) {
            *why = short_file + "its header claims " + frames_text(claimed) + " of the " +
                   std::to_string(frames) + " written";
            holds = false;
        } else if (info.frames != frames) {
            *why = short_file + "it holds " + std::to_string(info.frames) + " of " +
                   frames_text(frames);
            holds = false;
        }
    } else {
        // Coded samples: what a header states may be written before the
        // data, so the data is decoded to its end.
        const int64_t decoded = decoded_frames(f, channels);
        if (decoded < 0) {
            *why = short_file + "it cannot be read to its end (" + sf_strerror(f) + ")";
            holds = false;
        } else if (decoded < frames || (decoded != frames && !pads_blocks(sf_format))) {
            *why = short_file + "it reads back as " + std::to_string(decoded) + " of " +
                   frames_text(frames);
            holds = false;
        }
    }
    sf_close(f);
    return holds;
}

}  // namespace vhost_audio_file
