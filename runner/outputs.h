// A run's outputs between the script and their names: each written to its
// temporary file and proven, then all finished (on disk), then placed, all
// or none (outputs.cpp).
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "options.h"
#include "velmor_audio_file.h"
#include "velmor_safe_write.h"

namespace vrun {

// An output written to its temporary file and proven, waiting to be
// finished and take its name, with what its notes say once it has.
struct Prepared {
    std::string file;
    vhost::SafeWrite out;
    std::optional<BufferToWrite> write;  // none for a picture
    vhost::WriteResult result;
    double rate = 0;  // the buffer's, as it was written
};

// The outputs of a run, prepared, and what placing them came to.
struct Outputs {
    std::deque<Prepared> ready;
    bool placed = false;  // every one of them
    std::string error;    // else the line of the failure
};

// Finishes every output, then places each (standard output first, then the
// files in the order given): a failure before the first place leaves every
// earlier file as it was, one after it names the files placed.  It posts no
// line and calls nothing of the host's, so it may run on a thread of its
// own, for outputs that write no stream.
void finish_and_place(Outputs *outputs);

}  // namespace vrun
