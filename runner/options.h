// velmor-run's command line: what to make, run and write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "live/live_options.h"
#include "velmor_audio_file.h"

namespace vrun {

constexpr double kDefaultRate = 48000;

// A buffer to make before the script runs: loaded from a file, or new.
struct BufferToMake {
    std::string name;
    std::string file;  // empty for a new buffer
    int64_t channels = 0, frames = 0;
    double rate = kDefaultRate;
    vhost::ReadRange range;  // of the file, from --start and --length before it
    std::string type;        // of the file, from --input-type before it; empty: its own
    std::string option;      // as given, for messages
};

struct BufferToWrite {
    std::string name, file;
    vhost::WriteFormat format;  // from --type, --encoding, --quality and --dither before it
    std::string option;         // as given, for messages
};

struct BufferToPlot {
    std::string name, file;
    std::string option;  // as given, for messages
};

struct Options {
    std::vector<BufferToMake> buffers;  // in the order given
    std::vector<BufferToWrite> writes;
    std::vector<BufferToPlot> plots;
    int plot_width = 0, plot_height = 0;  // --plot-size; 0 for the default
    bool plot_db = false;                 // --plot-db
    std::string module;
    bool expose_gc = false;
    bool quiet = false, progress = false, strict = false;
    bool have_script = false, have_code = false;
    std::string script;  // a path, or the code of -e
    std::vector<std::string> script_args;  // scriptArgs: those of --arg, then the words after
                                           // the script (under --each, --arg's alone)
    // --each NAME: the buffer that each input loads into, in a run of its own
    // within this process; empty for a run of one.  The inputs are the words
    // after the script, and the files of --write and --plot are patterns
    // (output_names.h).  each_at is where --each stands among the buffers.
    std::string each;
    size_t each_at = 0;
    BufferToMake each_buffer;  // its range and type, from the options before it
    std::vector<std::string> inputs;
    // Notes for script arguments spelled like options of the runner's own,
    // which a user may have meant for the runner.
    std::vector<std::string> argument_notes;
    // The limit of the script heap in bytes, from --max-heap; 0 for the
    // machine's memory.
    uint64_t max_heap = 0;
    std::vector<std::string> preloads;  // files of --preload, run in order before the script
    LiveOptions live;                   // --play, --record and how they reach JACK
    // Whether a --write goes to standard output, which then carries the
    // audio alone.
    bool writes_stdout() const;
};

enum class Parsed { Run, Help, Version, Bad };

// Reads the command line into *o; for Bad, *error is the one line to show.
Parsed parse(int argc, char **argv, Options *o, std::string *error);

// That no two of the --write and --plot files are one file, however spelt
// (./x.wav and x.wav, a link and its target); else false and the line to
// show.
bool check_one_output_per_file(const Options &o, std::string *error);

// Under --each: that no file is the output of two inputs nor an output of
// one and another input (an input may be its own output, as in a run of
// one); else false and the line to show.
bool check_outputs_apart(const Options &o, std::string *error);

}  // namespace vrun
