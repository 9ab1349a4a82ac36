// What the parts of libVelmorAudioFile share: the description of the file a
// buffer was read from, the progress of reads and writes, and the length a
// file's header claims.
#pragma once

#include <cstdint>
#include <vector>

#include "audio_core.h"
#include "velmor_audio_file.h"

namespace vhost_audio_file {

// What the file a buffer was last read from held, for writing it back alike:
// its libsndfile format, and its channel map (SF_CHANNEL_MAP_* per channel;
// empty when it gave none).  Kept with the buffer as its attachment.
struct FileDescription {
    int format = 0;
    std::vector<int> channel_map;
};
vhost_audio::Attachment attach(FileDescription description);
// The description kept with b; null for a buffer no file was read into.
const FileDescription *file_description(const vel_buffer *b);

// Tells the host's file progress listener, if any, how far a read or write of
// path has come.
void file_progress(const char *path, bool writing, int64_t done, int64_t total);

// The bytes of a sample in an encoding of fixed width (PCM, float, u-law,
// A-law); 0 for the others (ADPCM, GSM and the like), whose data size says
// no exact frame count.
int64_t sample_bytes(int format);
// The frames that the header of the file open at fd claims, read from the
// header itself (header_claim.cpp): for WAV, RF64, W64, CAF and AU files in
// an encoding of fixed width, and AIFF files; -1 for a header that states no
// length and for other containers, whose claim libsndfile reports as it is.
int64_t header_claimed_frames(int fd, int format, int channels);
// A CAF file cut short, whose data chunk claims more than the file holds,
// which libsndfile refuses as malformed: the offset of the chunk's 8-byte
// size, which a read then sees as the size of what is there; -1 for any
// other file.
int64_t caf_cut_size_at(int fd);
// Whether the length libsndfile gives the file open at fd is an estimate of
// its own rather than what the file states (an MPEG stream without a Xing or
// Info tag), so that the file is read as one of unknown length.
bool length_is_estimate(int fd, int format);

}  // namespace vhost_audio_file
