// What libVelmorAudio offers libVelmorAudioFile, and all the file library
// knows of a buffer beyond velmor_host.h: making a buffer of a shape with
// samples read, replacing a buffer's samples, a description of the file it
// was read from kept with it (opaque here), and the messages "read" and
// "write", which libVelmorAudio delivers and the file library carries out.
#pragma once

#include <cstdint>
#include <string>

#include "host_internal.h"

namespace vhost_audio {

// Samples for a buffer: a block from malloc of frames x channels floats,
// interleaved, and one spare after them.
struct Samples {
    float *block;
    int64_t frames;
    int64_t channels;
    double rate;
};

// What a buffer keeps for the file library: data that this library never
// looks into, and what gives it back.  It stays with the buffer through every
// change but a replacement of its samples, which releases it, as freeing the
// buffer does.
struct Attachment {
    void *data = nullptr;
    void (*release)(void *data) = nullptr;
};

// A new buffer named name holding the samples, which it takes over, with
// the attachment, and told to the references of its name; null, with both
// still the caller's, when the name is taken.
VHOST_API vel_buffer *buffer_new_holding(const char *name, const Samples &samples,
                                         Attachment attachment);
// Puts the samples (taken over) and the attachment in place of b's own under
// one wait for the sample lock, so that no holder sees b resized but not yet
// filled; counts a change and tells b's references after.
VHOST_API void buffer_replace(vel_buffer *b, const Samples &samples, Attachment attachment);
// b's attachment data; null for none.
VHOST_API const void *buffer_attachment(const vel_buffer *b);
VHOST_API const char *buffer_name(const vel_buffer *b);

// What the messages "read PATH" and "write PATH" do once their arguments are
// checked: true, or false with *error saying why and the buffer unchanged.
using file_operation = bool (*)(vel_buffer *b, const char *path, std::string *error);
// The file library hands its read and write to the messages when it is
// loaded, and takes them back (null) when it is unloaded.  So the dependency
// runs one way, from the file library to this one: libVelmorAudio needs no
// libsndfile, is the same on every platform, and a program without the file
// library (the Windows build, or one that does not link it) still has both
// messages, which then refuse with a line that says so.
VHOST_API void set_file_operations(file_operation read, file_operation write);

}  // namespace vhost_audio
