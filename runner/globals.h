// The globals that velmor-run gives scripts besides the standard ones.
#pragma once

#include <jsapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vrun {

struct GlobalsConfig {
    bool expose_gc = false;
    std::vector<std::string> script_args;
    // Where post, print, console.log and console.info write: standard
    // output, or standard error when standard output carries audio.
    FILE *out = stdout;
};

// post(...), print(...), console (log, info, warn, error) and scriptArgs
// always; gc() when asked for.  False with the engine's exception pending
// when they could not be defined.
[[nodiscard]] bool define_globals(JSContext *cx, JS::HandleObject global,
                                  const GlobalsConfig &config);

// Whether all the script wrote with post, print, console.log and
// console.info reached its stream (flushing what is left); else *why is the
// runner's line for it ("cannot write standard output: REASON").  A write
// that failed while the script ran stopped it then, uncatchably.
[[nodiscard]] bool script_output_written(std::string *why);

}  // namespace vrun
