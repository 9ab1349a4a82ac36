// The globals that velmor-run gives scripts besides the standard ones.
#pragma once

#include <jsapi.h>

namespace vrun {

// post(...) always; gc() when asked for.  False with the engine's exception
// pending when they could not be defined.
[[nodiscard]] bool define_globals(JSContext *cx, JS::HandleObject global, bool expose_gc);

}  // namespace vrun
