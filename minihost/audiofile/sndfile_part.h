// libVelmorAudioFile in two: the front (libVelmorAudioFile.so, which host
// programs link) and its libsndfile part (libVelmorAudioFileSndfile.so, in
// the same folder), which reads and writes audio files.  libsndfile brings
// the codec libraries (FLAC, Vorbis, Opus, mpg123, LAME) with it, whose
// loading and linking would take a good share of the start of every program
// that links the front, also of one that never opens an audio file; so the
// front loads the part on the first read or write (velmor_audio_file.h),
// from its own folder, and calls it through this table.  What needs no
// libsndfile stays in the front: SafeWrite, the lists of formats, the texts
// of reads, the messages' glue.
#pragma once

#include "velmor_audio_file.h"
#include "velmor_safe_write.h"

namespace vhost_audio_file {

struct SndfilePart {
    decltype(&vhost::buffer_load) buffer_load;
    decltype(&vhost::buffer_read_file) buffer_read_file;
    decltype(&vhost::write_check) write_check;
    decltype(&vhost::write_format_for) write_format_for;
    decltype(&vhost::buffer_write_check) buffer_write_check;
    decltype(&vhost::buffer_write_prepare) buffer_write_prepare;
    decltype(&vhost::buffer_write_file_as) buffer_write_file_as;
    decltype(&vhost::written_file_holds) written_file_holds;
    // The front's listener, handed on as the part is loaded and each time
    // it changes after.
    decltype(&vhost::set_file_progress_listener) set_file_progress_listener;
};

// The part's file name, and the one function it exports, which gives its
// table.
inline constexpr char kSndfilePartFile[] = "libVelmorAudioFileSndfile.so";
inline constexpr char kSndfilePartEntry[] = "velmor_audio_file_sndfile_part";
using sndfile_part_entry = const SndfilePart *(*)();

}  // namespace vhost_audio_file
