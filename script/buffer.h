// The script class Buffer: installation, and what its natives share.
#pragma once

#include <jsapi.h>

#include "../module/companion.h"

// The "jsextension" method: installs Buffer into global and gives its
// prototype, or null when the engine could not make the class.
JSObject *buffer_jsextension(Companion *self, JSContext *cx, JSObject *global);

// The method preamble: the buffer reference of the script object `this`.  It
// is null for an object that is not a Buffer made by the constructor, which the
// host treats as a reference to no buffer.  False when resolving `this` failed,
// with the engine's exception pending.
bool buffer_ref_of_this(JSContext *cx, const JS::CallArgs &args, vel_bufref **ref);

bool buffer_channelcount(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_framecount(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_length(JSContext *cx, unsigned argc, JS::Value *vp);
bool buffer_send(JSContext *cx, unsigned argc, JS::Value *vp);
