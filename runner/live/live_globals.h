// The globals of the live host: `playback`, which tells a script where the
// --play and --record buffers are and moves them, and `buffers`, which makes
// and frees host buffers from the script's thread.
//
//   playback.position(NAME)      the next frame to play or record
//   playback.playing(NAME)       whether it plays (or records) now
//   playback.start(NAME[, FRAME]) plays or records on, from FRAME if given
//                                (from the start again once it had ended)
//   playback.stop(NAME)          stops it where it is
//   playback.seek(NAME, FRAME)   moves it to FRAME
//   playback.rate                the JACK server's sample rate, or undefined
//   buffers.make(NAME, CHANNELS, FRAMES[, RATE])  a zero-filled buffer;
//                                false when the name is taken
//   buffers.free(NAME)           frees the buffer; false when none has the name
//
// A change is heard or recorded from the next period of the audio thread
// on.  NAME is one of a --play or --record buffer (else a TypeError); FRAME
// is a number of 0 or more (else a RangeError), its fraction dropped.
#pragma once

#include <jsapi.h>

namespace vrun {

class Live;

// For a run with live, or without (null): then playback has no buffers.
[[nodiscard]] bool define_live_globals(JSContext *cx, JS::HandleObject global, Live *live);

}  // namespace vrun
