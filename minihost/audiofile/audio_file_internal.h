// What the files of libVelmorAudioFile's libsndfile part share
// (sndfile_part.h): the description of the file a buffer was read from, the
// progress of reads and writes, the length a file's header claims, and the
// work of the front's reads and writes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "audio_core.h"
#include "velmor_audio_file.h"

namespace vhost_audio_file {

// What the functions of the same names in velmor_audio_file.h do: the front
// calls them through the part's SndfilePart.
vel_buffer *buffer_load(const char *name, const char *path, std::string *error,
                        vhost::ReadResult *result, const vhost::ReadRange &range,
                        const std::string &type);
bool buffer_read_file(vel_buffer *b, const char *path, std::string *error,
                      vhost::ReadResult *result, const vhost::ReadRange &range,
                      const std::string &type);
bool write_check(const char *path, const vhost::WriteFormat &format, std::string *error);
bool write_format_for(const char *path, const vhost::WriteFormat &format, int64_t channels,
                      int64_t frames, double rate, int source_format, bool has_channel_map,
                      int *sf_format, std::string *error);
bool buffer_write_check(const vel_buffer *b, const char *path, const vhost::WriteFormat &format,
                        std::string *error);
bool buffer_write_prepare(vel_buffer *b, const char *path, const vhost::WriteFormat &format,
                          vhost::SafeWrite *out, vhost::WriteResult *result, std::string *error);
bool buffer_write_file_as(vel_buffer *b, const char *path, const vhost::WriteFormat &format,
                          vhost::WriteResult *result, std::string *error);
bool written_file_holds(int fd, int sf_format, int channels, int rate, int64_t frames,
                        std::string *why);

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
// header itself (header_claim.cpp): for WAV, W64, CAF and AU files in an
// encoding of fixed width, RF64 files (the frame count of their "ds64"
// chunk, when it gives one), AIFF files and FLAC streams (the count of
// STREAMINFO); -1 for a header that states no length and for other
// containers, whose claim libsndfile reports as it is.
int64_t header_claimed_frames(int fd, int format, int channels);
// A WAV, RF64, W64 or AU file in an encoding of blocks (ADPCM, GSM, G.72x),
// whose frame count only libsndfile's reckoning from the data size gives,
// cut short: the offset where its data chunk would end, for a read to count
// the frames of a file that long; -1 for a file not cut short and any other.
int64_t cut_data_end(int fd, int format);
// The offset of the 8 bytes of a FLAC stream's STREAMINFO that end in its
// frame count, for a read to see as 0 (unknown) so that libsndfile reads
// every frame there is rather than stop at the count; -1 for a stream that
// gives no count (or other files).
int64_t flac_count_at(int fd);
// Whether the file at fd is an Ogg stream that ends before its last page
// says the stream ends: one cut inside a page, or after a page without the
// end-of-stream flag.
bool ogg_unended(int fd);
// Whether an AIFF file's sample rate is one at all: false for 0, infinite,
// not a number and below 0 (libsndfile reads them as 1 or 67108864 Hz),
// with *rate saying which.  True for other files.
bool aiff_rate_usable(int fd, std::string *rate);
// A CAF file cut short, whose data chunk claims more than the file holds,
// which libsndfile refuses as malformed: the offset of the chunk's 8-byte
// size, which a read then sees as the size of what is there; -1 for any
// other file.
int64_t caf_cut_size_at(int fd);
// Whether the length libsndfile gives the file open at fd is an estimate of
// its own rather than what the file states (an MPEG stream without a Xing or
// Info tag), so that the file is read as one of unknown length.
bool length_is_estimate(int fd, int format);

// While one lives, what is written on standard error (mpg123's warnings, as
// libsndfile's MPEG reader decodes) is kept rather than shown, for finish()
// to give as lines: at most 10, and a last one saying how many more there
// were (error_capture.cpp).  One at a time in a process, a second waits; a
// Pause, which file_progress makes around the progress listener, gives
// standard error back to the capturing thread for its lifetime.  Should
// the capture not be made (no memfd), standard error stays as it is.
// It lives in the front, which the part calls.
class __attribute__((visibility("default"))) ErrorCapture {
  public:
    ErrorCapture();
    ~ErrorCapture();
    ErrorCapture(const ErrorCapture &) = delete;
    ErrorCapture &operator=(const ErrorCapture &) = delete;
    // Ends the capture and gives what was written; later calls give nothing.
    std::vector<std::string> finish();

    class Pause {
      public:
        Pause();
        ~Pause();
        Pause(const Pause &) = delete;
        Pause &operator=(const Pause &) = delete;

      private:
        ErrorCapture *capture_;
    };

  private:
    void redirect(bool to_memory);
    std::lock_guard<std::mutex> lock_;
    int memory_ = -1, saved_ = -1;
    std::vector<std::string> lines_;
};

}  // namespace vhost_audio_file
