// One reading of velmor-run's command line: the steps that the rows of the
// option table name, each reading one option and checking its value, and
// the checks that only the whole line can make.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "option_table.h"
#include "options.h"
#include "velmor_audio_file.h"

namespace vrun {

class Scan {
  public:
    Scan(Options *o, std::string *error) : o_(o), error_(error) {}

    // The options up to the end, "--" or the script's first argument.
    Parsed options(int argc, char **argv);
    // After "--": the script, when none was given yet, and its arguments.
    void rest(int argc, char **argv);
    // What only the whole command line tells: a script, a --write after
    // every format option, and a buffer for every --write and --plot.
    Parsed finish();

    // The steps of the option table.
    Took take_help(const std::string &option, const std::string &value);
    Took take_version(const std::string &option, const std::string &value);
    template <bool Options::*flag>
    Took take_flag(const std::string &, const std::string &) {
        o_->*flag = true;
        return Took::Next;
    }
    Took take_buffer(const std::string &option, const std::string &value);
    Took take_start(const std::string &option, const std::string &value);
    Took take_length(const std::string &option, const std::string &value);
    Took take_input_type(const std::string &option, const std::string &value);
    Took take_new(const std::string &option, const std::string &value);
    Took take_write(const std::string &option, const std::string &value);
    Took take_type(const std::string &option, const std::string &value);
    Took take_encoding(const std::string &option, const std::string &value);
    Took take_quality(const std::string &option, const std::string &value);
    Took take_dither(const std::string &option, const std::string &value);
    Took take_plot(const std::string &option, const std::string &value);
    Took take_plot_size(const std::string &option, const std::string &value);
    Took take_plot_db(const std::string &option, const std::string &value);
    Took take_module(const std::string &option, const std::string &value);
    Took take_max_heap(const std::string &option, const std::string &value);
    Took take_preload(const std::string &option, const std::string &value);
    Took take_code(const std::string &option, const std::string &value);
    // The live host's (live/live_scan.cpp).
    Took take_play(const std::string &option, const std::string &value);
    Took take_loop(const std::string &option, const std::string &value);
    Took take_record(const std::string &option, const std::string &value);
    Took take_connect(const std::string &option, const std::string &value);
    Took take_no_connect(const std::string &option, const std::string &value);
    Took take_client_name(const std::string &option, const std::string &value);
    Took take_jack_messages(const std::string &option, const std::string &value);
    Took take_each(const std::string &option, const std::string &value);
    Took take_arg(const std::string &option, const std::string &value);

  private:
    // --type, --encoding, --quality and --dither wait for the --write that
    // follows them; given is the first of them, for the message when none
    // follows.
    struct PendingFormat {
        vhost::WriteFormat format;
        std::string given;
        std::string type_given, encoding_given, quality_given;  // each as typed
    };

    // --start, --length and --input-type wait for the --buffer that follows
    // them.
    struct PendingRange {
        vhost::ReadRange range;
        std::string type;
        std::string given;                                  // the first of them
        std::string start_given, length_given, type_given;  // each as typed
    };

    Took take_time(const std::string &option, const std::string &value, vhost::FileTime *time,
                   std::string *given);
    Took pend_read_once(std::string *given, const std::string &option, const std::string &value);
    Took take_script_or_argument(const std::string &value);
    std::string unknown(std::string_view typed) const;
    std::string refusal(const char *typed, bool last) const;
    Took add_buffer(const BufferToMake &b, const std::string &option, const std::string &value);
    Took pend_format(const std::string &given);
    Took pend_once(std::string *given, const std::string &option, const std::string &value);
    void note_style(const std::string &given);
    void note_option_like_arguments();
    // The line for what the whole command line lacks, or "".
    std::string whole_line_problem() const;
    // The line for what --each cannot take, or "".
    std::string each_problem() const;
    // The one line to show for the command line; the scan ends.
    Took fail(const std::string &what) {
        *error_ = what;
        return Took::Bad;
    }

    Options *o_;
    std::string *error_;
    std::set<std::string> names_;  // of the buffers given so far
    PendingFormat pending_;
    PendingRange pending_range_;
    bool reading_stdin_ = false;
    std::string stdin_given_;  // the --buffer that reads standard input, as typed
    std::string each_given_;   // --each NAME, as typed
    std::vector<std::string> args_;  // of --arg
    // The words after the script began while options were still read (so
    // that some of them may be options the user meant for the runner).
    bool words_among_options_ = false;
    std::string plot_style_given_;  // the first --plot-size or --plot-db, for its message
};

}  // namespace vrun
