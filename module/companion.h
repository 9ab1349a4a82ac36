// The companion object that a Buffer script object carries, the module-wide
// slots that ext_main writes once, and the rule that turns a name into a
// buffer reference.
#pragma once

#include "velmor_api.h"
#include "velmor_audio.h"

// An instance of the host class "plenwick": the host's header, then the
// reference to the buffer named when it was made (null when the name gave
// none).  It owns the reference.
struct Companion {
    vel_object header;
    vel_bufref *ref;
};

extern vel_symbol **common_symbols;
extern vel_class *plenwick_class;

// The reference for owner and name: none for a null name or the symbol that
// stands for no name.
vel_bufref *plenwick_ref_for(void *owner, vel_symbol *name);
