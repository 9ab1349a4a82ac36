/* The sample-buffer side of the Velmor host, as the module sees it: references
 * to named buffers, buffer objects, their sample memory and its lock.  These are
 * the only operations of libVelmorAudio that the module calls. */
#ifndef VELMOR_AUDIO_H
#define VELMOR_AUDIO_H

#include "velmor_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A reference to the buffer of a name, which need not exist. */
typedef struct vel_bufref vel_bufref;
/* The host object of an existing buffer. */
typedef struct vel_buffer vel_buffer;

/* What an owner's "notify" method receives after the owner itself, and what
 * buffer_ref_notify takes after the reference. */
typedef void *(*vel_notify_fn)(void *owner, vel_symbol *sender_name, vel_symbol *message,
                               void *sender, void *data);

VELMOR_API vel_bufref *buffer_ref_new(void *owner, vel_symbol *name);
VELMOR_API int32_t buffer_ref_exists(vel_bufref *ref);
VELMOR_API vel_buffer *buffer_ref_getobject(vel_bufref *ref);
VELMOR_API void *buffer_ref_notify(vel_bufref *ref, vel_symbol *sender_name, vel_symbol *message,
                                   void *sender, void *data);
VELMOR_API float *buffer_locksamples(vel_buffer *b);
VELMOR_API vel_err buffer_unlocksamples(vel_buffer *b);
VELMOR_API int64_t buffer_getchannelcount(vel_buffer *b);
VELMOR_API int64_t buffer_getframecount(vel_buffer *b);
VELMOR_API double buffer_getsamplerate(vel_buffer *b);
VELMOR_API vel_err buffer_setdirty(vel_buffer *b);

#ifdef __cplusplus
}
#endif

#endif
