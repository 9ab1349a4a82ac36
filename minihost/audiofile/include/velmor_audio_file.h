// Audio files for the minimal Velmor host, through libsndfile: reading a file
// into a buffer, and writing a buffer out in a chosen container and encoding.
// libVelmorAudioFile, which holds these, is built only where libsndfile is;
// loaded, it also gives buffer objects their "read" and "write" messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor_host.h"

namespace vhost {

class SafeWrite;  // velmor_safe_write.h

// Reading takes size, channels, rate, channel map and format from the file
// ("-" reads standard input, in any format a file may be: a stream that
// cannot seek is first kept in a temporary file).  On failure nothing
// changes, the result is false or null, and *error says why.
//
// A file that holds fewer frames than its header claims (one cut short, or a
// header that lies) loads the frames it holds; the ReadResult says so.  Only
// frames that are there take memory: a claim beyond what memory holds is
// read in blocks until the data ends, and refused only if the data itself
// does not fit.  So does one that holds more than a count in its header
// (FLAC's, RF64's) says, and an Ogg stream that stops before its last page
// ends it.
//
// A ReadRange reads a part of the file: the frames from start on, length of
// them at most (to the end without one), each a count of frames or seconds
// at the file's rate, rounded to the nearest frame.  Where the container can
// seek the read begins at start; where it cannot, the frames before start are
// read and dropped, which gives the same frames.  Memory holds the range
// alone.  A range reaching past the end gets the frames there are, and the
// ReadResult says it fell short.
struct FileTime {
    int64_t frames = 0;
    double seconds = -1;  // 0 or more: this many seconds instead of frames
};
struct ReadRange {
    FileTime start;
    FileTime length;
    bool to_end = true;  // no length: from start to the end of the file
};
struct ReadResult {
    int64_t frames = 0;    // the frames read
    int64_t claimed = -1;  // the frames the file claims (its header, or libsndfile's
                           // count from its length); -1: it states none
    bool unended = false;  // the stream stops before its end: an Ogg stream cut short
    // What decoders wrote on standard error as they read (mpg123's warnings),
    // for the program to show by its own rules: at most 10 lines, the last
    // of them then saying how many more there were.  Given also when the
    // read fails.
    std::vector<std::string> decoder_lines;
    int64_t start = 0;     // the frame the read began at: a range's start
    int64_t asked = -1;    // the frames a range asked for; -1: to the end of the file
    int64_t held = -1;     // the frames the file holds, once the read found its end;
                           // -1 when the read stopped before it
    // The whole file was asked for, not a range.
    bool whole() const { return start == 0 && asked < 0; }
    // Fewer frames than asked: of a whole file, than it claims (or its
    // stream does not end); of a range, than the range's length, or to the
    // end of a file that ends early or before the range's start.
    bool fell_short() const {
        if (whole()) return claimed > frames || unended;
        if (asked >= 0) return frames < asked;
        return held >= 0 && (claimed > held || unended || start > held);
    }
    // Fell short where the file ends before its claim or its stream's end.
    bool ends_early() const {
        return fell_short() && (whole() ? claimed > frames || unended : claimed > held || unended);
    }
    // A whole file that holds more than its header claims.
    bool holds_more() const { return whole() && claimed >= 0 && frames > claimed; }
    // Whether the read says anything of the file: what short_read_text says.
    bool disagrees() const { return fell_short() || holds_more(); }
    // The read failed as the bytes are in no format known by what they hold,
    // and no type was given: read from a stream (or a named pipe), a file
    // without a header could only be read with its type named.
    bool needs_type = false;
};
// A file that holds no header is known by its type alone: by its name's
// extension ("call.vox"), or, where there is no name to go by (standard
// input), by the type a read is told, which gives the encoding, channels and
// rate the bytes are read as.  These are the types known so, each also an
// extension: "vox" (VOX ADPCM, 8000 Hz mono, as "vox8"), "vox6" (the same at
// 6000 Hz) and "gsm" (raw GSM 6.10, 8000 Hz mono).
struct ReadType {
    std::string name;
    std::string holds;  // "VOX ADPCM, 8000 Hz mono": for help texts
};
VHOST_API std::vector<ReadType> read_types();
// *result, when given, says how much was read and claimed.  type, when not
// empty, is one of read_types()' names: the file is read as that, whatever
// its name; one that is none of them fails the read.  A stream read without
// a type (a named pipe as well) takes one from the extension of path.
VHOST_API vel_buffer *buffer_load(const char *name, const char *path, std::string *error,
                                  ReadResult *result = nullptr,
                                  const ReadRange &range = ReadRange(),
                                  const std::string &type = std::string());
VHOST_API bool buffer_read_file(vel_buffer *b, const char *path, std::string *error,
                                ReadResult *result = nullptr,
                                const ReadRange &range = ReadRange(),
                                const std::string &type = std::string());
// What a read that disagrees gives: "PATH: 174989 of 352800 frames (the file
// ends early)", "PATH: 24000 frames (the file ends early: its Ogg stream does
// not end)" or "PATH: 96000 frames, more than the 48000 its header claims"
// for a whole file, and for a range "PATH: frames 48000 to 96000 of the
// frames 48000 to 144000 asked (the file ends at frame 96000)".  The message
// "read" posts it after "buffer~ NAME: read: ".
VHOST_API std::string short_read_text(const char *path, const ReadResult &result);
// A line of ReadResult::decoder_lines as the program shows it: "PATH: the
// decoder says: LINE".
VHOST_API std::string decoder_line_text(const char *path, const std::string &line);

// How a file is written.  Empty fields take the defaults:
// - type: the container, one of the names of write_containers(); empty:
//   from the file name's extension, by the same list.
// - encoding: one of the names of write_encodings(); empty: the encoding of
//   the file the buffer was read from when the container holds it, else the
//   container's own default (float; pcm24 for flac, vorbis for ogg, opus for
//   opus, mp3 for mp3).
// - quality: for the encodings that take one (lossy ones), from 0
//   (smallest) to 1 (best); below 0: libsndfile's default.
// - dither: TPDF dither (+-1 step) before rounding to 8- or 16-bit PCM; a
//   format that can only be another encoding is refused, and a default rule
//   that gives another one writes it undithered (WriteResult says so).
// The encoding of a loaded file that none of these names (u-law, A-law, the
// ADPCMs, GSM 6.10, ALAC, DWVW) is kept too, by the default rule.
struct WriteFormat {
    std::string type, encoding;
    double quality = -1;
    bool dither = false;
};
// What a write did: the libsndfile format written; how many samples lay
// beyond -1..1 (or were NaN) and were clipped (NaN written as 0), which every
// encoding but float and double does; whether it was dithered; and the rate
// written, a whole number of Hz, which a buffer's rate with a fraction
// (48000.5) is rounded to (48001).
struct WriteResult {
    int format = 0;
    int64_t clipped = 0;
    bool dithered = false;
    int64_t rate = 0;
};
// A container that WriteFormat::type names, with the file name extensions
// (".wav") that choose it when type is empty.
struct WriteContainer {
    std::string name;
    std::vector<std::string> extensions;
};
// An encoding that WriteFormat::encoding names.
struct WriteEncoding {
    std::string name;
    bool takes_quality;  // WriteFormat::quality applies
    bool takes_dither;   // 8- or 16-bit PCM
};
// The write table's containers and encodings, in its order: what help texts
// and manuals list.
VHOST_API std::vector<WriteContainer> write_containers();
VHOST_API std::vector<WriteEncoding> write_encodings();

// Checks what can be checked before there is anything to write: that the
// format is one libsndfile here writes, and that the file can be made and
// replaced, as SafeWrite::probe asks the file system ("-", standard output,
// needs a type, and a temporary directory that takes files).
VHOST_API bool write_check(const char *path, const WriteFormat &format, std::string *error);
// The libsndfile format that writing a buffer of this size, rate and source
// format (0 for none) to path gives, or false and why, naming the container,
// the encoding and the limit: a container or codec that cannot hold that
// many channels, that rate or that many bytes, or no frames at all where
// the file could not be read back (FLAC, Opus, MP3).  A WAV file
// whose samples do not fit in 4 GiB is written as RF64, and one with a
// channel map as WAVEX.
VHOST_API bool write_format_for(const char *path, const WriteFormat &format, int64_t channels,
                                int64_t frames, double rate, int source_format,
                                bool has_channel_map, int *sf_format, std::string *error);
// write_format_for for buffer b as it is now: whether the file can hold it.
VHOST_API bool buffer_write_check(const vel_buffer *b, const char *path,
                                  const WriteFormat &format, std::string *error);
// Writes b to path through a SafeWrite (velmor_safe_write.h): a failed write
// leaves any earlier file of that name as it was and no partial file.  "-"
// writes standard output once the file is complete.  The channel map of the
// file b was read from goes along where the container stores one.  A write
// is proven before the file takes its name: the file is read back
// (written_file_holds), and a file that holds less than was written, or a
// write the system refused that the encoder let pass, fails it.
VHOST_API bool buffer_write_file_as(vel_buffer *b, const char *path, const WriteFormat &format,
                                    WriteResult *result, std::string *error);
// buffer_write_file_as up to the file's taking its name: on success *out
// holds the whole file, proven, to be finished and put in place
// (out->commit(), or finish() of each of several files before place() of
// any), so that a program writing several files writes them all before it
// replaces any, and may finish them where it likes; on failure *out is
// empty.
VHOST_API bool buffer_write_prepare(vel_buffer *b, const char *path, const WriteFormat &format,
                                    SafeWrite *out, WriteResult *result, std::string *error);
// The proof each write gives: whether the file open at fd, just written in
// libsndfile format sf_format, reads back as channels channels at rate Hz
// holding frames frames.  Samples of fixed width are counted by libsndfile
// and by what the header itself claims; coded ones (FLAC, Vorbis, Opus,
// MP3, ADPCM, GSM, ALAC and the like) are decoded to their end, and those
// coded in blocks may hold a last block filled up.  False with *why ("the
// file written is incomplete: ...") for any other file.
VHOST_API bool written_file_holds(int fd, int sf_format, int channels, int rate, int64_t frames,
                                  std::string *why);
// buffer_write_file_as with the default format.
VHOST_API bool buffer_write_file(vel_buffer *b, const char *path, std::string *error);

// Called as reads and writes of audio files go on, with the frames done and
// the frames in all (done == total at the end); null for none.
using file_progress_listener = void (*)(const char *path, bool writing, int64_t done,
                                        int64_t total, void *data);
VHOST_API void set_file_progress_listener(file_progress_listener fn, void *data);

// The paths that buffers' "write" messages wrote a file to so far, each
// once, in the order first written.
VHOST_API std::vector<std::string> files_written_by_messages();
// Forgets them: for a host program that starts a new run within the process.
VHOST_API void forget_files_written_by_messages();

}  // namespace vhost
