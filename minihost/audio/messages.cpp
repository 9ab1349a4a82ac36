// The messages that buffer objects understand, delivered through
// object_method_typed.  A message that no method takes reaches the class's
// "anything" method, which posts that the buffer does not understand it.
#include "audio_internal.h"

namespace vhost_audio {

void add_buffer_messages(vel_class *) {}

}  // namespace vhost_audio
