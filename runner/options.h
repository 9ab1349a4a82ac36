// velmor-run's command line: what to make, run and write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};

struct Options {
    std::vector<BufferToMake> buffers;  // in the order given
    std::vector<BufferToWrite> writes;
    std::string module;
    bool expose_gc = false;
    bool have_script = false, have_code = false;
    std::string script;  // a path, or the code of -e
};

extern const char kUsage[];

enum class Parsed { Run, Help, Version, Bad };

// Reads the command line into *o; for Bad, *error is the one line to show.
Parsed parse(int argc, char **argv, Options *o, std::string *error);

}  // namespace vrun
