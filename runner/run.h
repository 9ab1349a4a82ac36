// What the steps of a velmor-run run share, and the steps, in the files
// that hold them.  main.cpp runs the steps in order until one ends the run.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console_rules.h"
#include "embed.h"
#include "live/live.h"
#include "names.h"
#include "options.h"
#include "outputs.h"
#include "plot.h"

namespace vrun {

// The exit status of a run (main.cpp says when each is given).
enum class Status { Completed = 0, Failed = 1, BadUsage = 2 };

// What a step gives: the status that ends the run, or none (kGoOn) when the
// run goes on to the next step.
using Ending = std::optional<Status>;
constexpr std::nullopt_t kGoOn = std::nullopt;

// What the steps of a run share.
struct Run {
    int argc = 0;
    char **argv = nullptr;
    Options o;
    std::string source;       // the script's text
    std::string file = "-e";  // the name it runs under
    // The files of --preload with their text, run before the script.
    std::vector<std::pair<std::string, std::string>> preloads;
    std::unique_ptr<vembed::Module> module;
    ConsoleCount strict_lines{strict_console_rules()};  // counted under --strict
    NameHistory names;
    std::unique_ptr<Live> live;  // the JACK client of --play and --record
    bool completed = false;                              // the script ran to its end
    // The change count of each buffer that --buffer loaded, once loaded, in
    // the order of o.buffers (-1 for one that --new made).
    std::vector<int64_t> changes_when_made;
    // The engine, from the first script to the end of the run: the end of
    // the script for a run of one, since its heap is not needed for the
    // writes; the last input's under --each (each.cpp).
    std::unique_ptr<vembed::Engine> engine;
    bool keep_engine = false;
    // Under --each the outputs of an input are finished and placed while the
    // next input runs: write_outputs leaves them here.
    bool place_later = false;
    std::unique_ptr<Outputs> unplaced;
};

// A step of a run: main.cpp lists them.
using Step = Ending (*)(Run &);

// A failure of status 2: its one line on standard error.
Status bad_usage(const std::string &what);

// The runner's own folder, ending in '/'; false if it cannot be found
// (start.cpp).
bool own_folder(std::string *folder);

// What the run is given (start.cpp).
Ending read_command_line(Run &run);
Ending note_script_arguments(Run &run);
Ending read_script(Run &run);
Ending load_module(Run &run);

// What can be checked and made before the script runs (checks.cpp).
Ending check_outputs(Run &run);
Ending check_one_output_each(Run &run);
Ending check_standard_streams(Run &run);
Ending make_buffers(Run &run);
Ending check_shapes(Run &run);
Ending check_plots_fit(Run &run);
Ending open_live(Run &run);

// The script, in a fresh global of the run's engine, which the first script
// starts (script.cpp).
Ending start_engine(Run &run);
Ending run_in_engine(Run &run);

// After the script (outputs.cpp).
Ending stop_unless_completed(Run &run);
Ending note_names_never_had(Run &run);
Ending strict_verdict(Run &run);
Ending write_outputs(Run &run);
// The notes of the outputs placed, or the line of their failure (status 2).
Ending report_placed(bool quiet, const Outputs &outputs);
Ending note_changes_not_written(Run &run);

// Under --each: the steps from first to last, once for each input, each
// input with its buffers, names and counts of its own (each.cpp).
Ending run_each_input(Run &run, const Step *first, const Step *last);

// How --plot-size and --plot-db draw every picture.
PlotStyle plot_style(const Options &o);

}  // namespace vrun
