// What the parts of libVelmorAudioFile share: the buffer records of
// libVelmorAudio, and the progress of reads and writes.
#pragma once

#include <cstdint>

#include "audio_internal.h"
#include "velmor_audio_file.h"

namespace vhost_audio_file {

// Tells the host's file progress listener, if any, how far a read or write of
// path has come.
void file_progress(const char *path, bool writing, int64_t done, int64_t total);

}  // namespace vhost_audio_file
