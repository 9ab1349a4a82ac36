// Audio files in a build of the minimal host without libsndfile (the Windows
// build): every read and write fails, says why, and changes nothing.
#include <string>

#include "audio_internal.h"

namespace {

bool unavailable(const char *what, const char *path, std::string *error) {
    *error = std::string("cannot ") + what + " " + path +
             ": audio files are not available in this build of the host";
    return false;
}

}  // namespace

namespace vhost {

vel_buffer *buffer_load(const char *, const char *path, std::string *error) {
    unavailable("read", path, error);
    return nullptr;
}

bool buffer_read_file(vel_buffer *, const char *path, std::string *error) {
    return unavailable("read", path, error);
}

bool buffer_write_file(vel_buffer *, const char *path, std::string *error) {
    return unavailable("write", path, error);
}

}  // namespace vhost
