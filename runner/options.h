// velmor-run's command line: what to make, run and write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmor_audio_file.h"

namespace vrun {

constexpr double kDefaultRate = 48000;

// A buffer to make before the script runs: loaded from a file, or new.
struct BufferToMake {
    std::string name;
    std::string file;  // empty for a new buffer
    int64_t channels = 0, frames = 0;
    double rate = kDefaultRate;
    std::string option;  // as given, for messages
};

struct BufferToWrite {
    std::string name, file;
    vhost::WriteFormat format;  // from --type, --encoding and --quality before it
    std::string option;         // as given, for messages
};

struct BufferToPlot {
    std::string name, file;
};

struct Options {
    std::vector<BufferToMake> buffers;  // in the order given
    std::vector<BufferToWrite> writes;
    std::vector<BufferToPlot> plots;
    std::string module;
    bool expose_gc = false;
    bool quiet = false, progress = false, strict = false;
    bool have_script = false, have_code = false;
    std::string script;  // a path, or the code of -e
    std::vector<std::string> script_args;  // scriptArgs
    // Whether a --write goes to standard output, which then carries the
    // audio alone.
    bool writes_stdout() const;
};

extern const char kUsage[];

enum class Parsed { Run, Help, Version, Bad };

// Reads the command line into *o; for Bad, *error is the one line to show.
Parsed parse(int argc, char **argv, Options *o, std::string *error);

}  // namespace vrun
