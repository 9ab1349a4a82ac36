// The companion object that a Buffer script object carries, the module-wide
// slots that ext_main writes once, and what the script class and the module
// entry give each other: a companion made by the name rule, and the
// "jsextension" handler that the script class defines.
#pragma once

#include "velmor_api.h"
#include "velmor_audio.h"

struct JSContext;
class JSObject;

// An instance of the host class "plenwick": the host's header, then the
// reference to the buffer named when it was made (null when the name gave
// none).  It owns the reference.
struct Companion {
    vel_object header;
    vel_bufref *ref;
};

extern vel_symbol **common_symbols;
extern vel_class *plenwick_class;

// A new companion with the reference for name: none for a null name or the
// symbol that stands for no name.  Also the class's new function, so it has
// the host's signature for one (vel_new_fn): the host calls it through that
// type.
void *companion_new(vel_symbol *name);

// The "jsextension" method, defined with the script class: installs Buffer
// into global and gives its prototype, or null when the engine could not
// make the class.  The host calls it with the companion as an untyped object.
JSObject *buffer_jsextension(void *self, JSContext *cx, JSObject *global);
