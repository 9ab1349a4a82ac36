// velmor-run's command line through getopt_long, by the option table.
#include "scan.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "output_names.h"
#include "plot.h"
#include "values.h"

namespace vrun {

namespace {

// The name in "--name" or "--name=VALUE".
std::string_view long_name(const char *typed) {
    std::string_view name(typed + 2);
    return name.substr(0, name.find('='));
}

}  // namespace

// An option that is none of the table's.  Once the script is given, the word
// may have been meant for it ("gain.js -6"): the line says how.
std::string Scan::unknown(std::string_view typed) const {
    const std::string word(typed);
    if (!o_->have_script && !o_->have_code)
        return "unknown option " + word + " (see velmor-run --help)";
    const std::string script = o_->have_code ? "-e CODE" : o_->script;
    return "unknown option " + word + "; an argument for the script that begins with \"-\" goes "
           "after \"--\", which ends velmor-run's options: " + script + " -- " + word;
}

// The message for an option that getopt_long refused, from the argument as
// typed; last tells that nothing follows it.
std::string Scan::refusal(const char *typed, bool last) const {
    std::string_view arg(typed);
    if (arg.compare(0, 2, "--") == 0) {
        std::string_view name = long_name(typed);
        const OptionSpec *o = option_named(name);
        std::string spelt = "--" + std::string(name);
        if (o && !o->value && arg.find('=') != std::string_view::npos)
            return "option " + spelt + " takes no value";
        if (o && last) return "option " + spelt + " needs a value";
        return unknown(arg);
    }
    if (arg.size() == 2 && last)
        if (const OptionSpec *o = option_lettered(arg[1]); o && o->value)
            return "option " + std::string(arg) + " needs a value";
    return unknown(arg);
}

namespace {

// Whether a word is spelled as one of the runner's options is: "-b", or
// "--buffer" and "--buffer=VALUE".  Attached values ("-bx") are left out,
// since a script's own arguments ("-5", "-bass") look like those.
bool spelled_like_an_option(std::string_view word) {
    if (word.size() == 2 && word[0] == '-' && word[1] != '-')
        return option_lettered(word[1]) != nullptr;
    return word.compare(0, 2, "--") == 0 && word.size() > 2 &&
           option_named(long_name(word.data()));
}

}  // namespace

Parsed Scan::options(int argc, char **argv) {
    opterr = 0;
    optind = 1;
    for (;;) {
        int at = optind, index = -1;
        int c = getopt_long(argc, argv, getopt_short_options(), getopt_long_options().data(),
                            &index);
        if (c == -1) return Parsed::Run;
        // Long options are taken by their whole name only.
        if (index >= 0 && !option_named(long_name(argv[at]))) {
            fail(unknown("--" + std::string(long_name(argv[at]))));
            return Parsed::Bad;
        }
        if (c == '?' || c == ':') {
            fail(refusal(argv[at], at + 1 >= argc));
            return Parsed::Bad;
        }
        const std::string value = optarg ? optarg : "";
        const OptionSpec *spec = option_for_code(c);
        Took took = Took::Next;
        if (!spec) {
            took = take_script_or_argument(value);  // c is 1: a word that is no option
        } else {
            std::string option = index >= 0 ? "--" + std::string(spec->name)
                                            : std::string("-") + spec->letter;
            took = (this->*spec->take)(option, value);
        }
        switch (took) {
            case Took::Next:
                break;
            case Took::Arguments:
                o_->script_args.assign(argv + optind - 1, argv + argc);
                words_among_options_ = true;
                return Parsed::Run;
            case Took::Help:
                return Parsed::Help;
            case Took::Version:
                return Parsed::Version;
            case Took::Bad:
                return Parsed::Bad;
        }
    }
}

Took Scan::take_help(const std::string &, const std::string &) { return Took::Help; }

Took Scan::take_version(const std::string &, const std::string &) { return Took::Version; }

Took Scan::pend_format(const std::string &given) {
    if (pending_.given.empty()) pending_.given = given;
    return Took::Next;
}

// A second --type, --encoding or --quality before one --write would leave
// one of the two unused: refused, whichever it is.
Took Scan::pend_once(std::string *given, const std::string &option, const std::string &value) {
    if (!given->empty())
        return fail(option + " " + value + ": " + *given +
                    " is given already for the next --write");
    *given = option + " " + value;
    return pend_format(*given);
}

Took Scan::take_type(const std::string &option, const std::string &value) {
    pending_.format.type = value;
    return pend_once(&pending_.type_given, option, value);
}

Took Scan::take_encoding(const std::string &option, const std::string &value) {
    pending_.format.encoding = value;
    return pend_once(&pending_.encoding_given, option, value);
}

Took Scan::take_quality(const std::string &option, const std::string &value) {
    if (!parse_quality(value, &pending_.format.quality))
        return fail(option + " " + value + ": Q must be a number from 0 to 1");
    return pend_once(&pending_.quality_given, option, value);
}

Took Scan::take_dither(const std::string &option, const std::string &) {
    pending_.format.dither = true;
    return pend_format(option);
}

Took Scan::take_plot(const std::string &option, const std::string &value) {
    BufferToPlot p;
    if (!split_name(value, &p.name, &p.file) || p.file.empty())
        return fail(option + " " + value + ": expected NAME=FILE");
    p.option = option + " " + value;
    o_->plots.push_back(p);
    return Took::Next;
}

void Scan::note_style(const std::string &given) {
    if (plot_style_given_.empty()) plot_style_given_ = given;
}

// --plot-size WIDTHxHEIGHT, whole numbers of pixels within the limits.
Took Scan::take_plot_size(const std::string &option, const std::string &value) {
    const size_t x = value.find('x');
    int64_t width = 0, height = 0;
    bool wide = false, high = false;
    if (x == std::string::npos ||
        (!parse_whole(std::string_view(value).substr(0, x), &width, &wide) && !wide) ||
        (!parse_whole(std::string_view(value).substr(x + 1), &height, &high) && !high))
        return fail(option + " " + value + ": expected WIDTHxHEIGHT in pixels, such as 1600x400");
    if (wide || high || width < kPlotMinWidth || width > kPlotMaxSide || height < kPlotMinHeight ||
        height > kPlotMaxSide)
        return fail(option + " " + value + ": WIDTH must be " + std::to_string(kPlotMinWidth) +
                    " to " + std::to_string(kPlotMaxSide) + " and HEIGHT " +
                    std::to_string(kPlotMinHeight) + " to " + std::to_string(kPlotMaxSide));
    o_->plot_width = static_cast<int>(width);
    o_->plot_height = static_cast<int>(height);
    note_style(option + " " + value);
    return Took::Next;
}

Took Scan::take_plot_db(const std::string &option, const std::string &) {
    o_->plot_db = true;
    note_style(option);
    return Took::Next;
}

Took Scan::take_max_heap(const std::string &option, const std::string &value) {
    if (!parse_size(value, &o_->max_heap))
        return fail(option + " " + value +
                    ": SIZE must be a whole number of bytes, or of K, M or G, from 1M to 4G");
    return Took::Next;
}

Took Scan::take_preload(const std::string &option, const std::string &value) {
    if (value.empty()) return fail("option " + option + " needs a file");
    o_->preloads.push_back(value);
    return Took::Next;
}

// A word that is no option: the script, or its first argument, which ends
// the options.
Took Scan::take_script_or_argument(const std::string &value) {
    if (o_->have_script || o_->have_code) return Took::Arguments;
    o_->have_script = true;
    o_->script = value;
    return Took::Next;
}

Took Scan::take_code(const std::string &option, const std::string &value) {
    if (o_->have_script || o_->have_code)
        return fail("more than one script given: " + option + " " + value);
    o_->have_code = true;
    o_->script = value;
    return Took::Next;
}

Took Scan::take_module(const std::string &option, const std::string &value) {
    if (value.empty()) return fail("option " + option + " needs a module file");
    o_->module = value;
    return Took::Next;
}

Took Scan::take_write(const std::string &option, const std::string &value) {
    BufferToWrite w;
    if (!split_name(value, &w.name, &w.file) || w.file.empty())
        return fail(option + " " + value + ": expected NAME=FILE");
    if (w.file == "-" && o_->writes_stdout())
        return fail(option + " " + value + ": only one --write can go to standard output");
    w.option = option + " " + value;
    w.format = pending_.format;
    pending_ = PendingFormat();
    o_->writes.push_back(w);
    return Took::Next;
}

// --start TIME and --length TIME, for the next --buffer; each once.
Took Scan::take_time(const std::string &option, const std::string &value, vhost::FileTime *time,
                     std::string *given) {
    bool too_large;
    if (!parse_time(value, time, &too_large))
        return fail(option + " " + value +
                    (too_large ? ": TIME is too large"
                               : ": TIME must be a whole number of frames, or seconds such as "
                                 "90s, 1.5s or 250ms"));
    return pend_read_once(given, option, value);
}

// A second --start, --length or --input-type before one --buffer: refused.
Took Scan::pend_read_once(std::string *given, const std::string &option,
                          const std::string &value) {
    if (!given->empty())
        return fail(option + " " + value + ": " + *given +
                    " is given already for the next --buffer");
    *given = option + " " + value;
    if (pending_range_.given.empty()) pending_range_.given = *given;
    return Took::Next;
}

// --input-type TYPE, for the next --buffer: one of the types of files
// without a header, which a file with one does not need.
Took Scan::take_input_type(const std::string &option, const std::string &value) {
    for (const vhost::ReadType &t : vhost::read_types())
        if (t.name == value) {
            pending_range_.type = value;
            return pend_read_once(&pending_range_.type_given, option, value);
        }
    return fail(option + " " + value + ": TYPE must be " + read_type_names() +
                ", a file without a header (one with a header is known by its content)");
}

Took Scan::take_start(const std::string &option, const std::string &value) {
    return take_time(option, value, &pending_range_.range.start, &pending_range_.start_given);
}

Took Scan::take_length(const std::string &option, const std::string &value) {
    pending_range_.range.to_end = false;
    return take_time(option, value, &pending_range_.range.length, &pending_range_.length_given);
}

// --buffer NAME=FILE, with the range of --start and --length before it.
Took Scan::take_buffer(const std::string &option, const std::string &value) {
    BufferToMake b;
    if (!split_name(value, &b.name, &b.file) || b.file.empty())
        return fail(option + " " + value + ": expected NAME=FILE");
    b.range = pending_range_.range;
    b.type = pending_range_.type;
    pending_range_ = PendingRange();
    if (b.file == "-" && reading_stdin_)
        return fail(option + " " + value + ": only one --buffer can read standard input");
    if (b.file == "-") stdin_given_ = option + " " + value;
    reading_stdin_ = reading_stdin_ || b.file == "-";
    return add_buffer(b, option, value);
}

// --new NAME=CHANNELS:FRAMES[@RATE].
Took Scan::take_new(const std::string &option, const std::string &value) {
    BufferToMake b;
    if (!parse_new(option, value, &b, error_)) return Took::Bad;
    return add_buffer(b, option, value);
}

// --each NAME: the buffer each input loads into, a name not given yet,
// with the range of --start and --length before it.
Took Scan::take_each(const std::string &option, const std::string &value) {
    if (!each_given_.empty())
        return fail(option + " " + value + ": " + each_given_ + " is given already");
    if (value.empty()) return fail("option " + option + " needs a buffer name");
    if (!names_.insert(value).second)
        return fail(option + " " + value + ": a buffer named " + value + " is already given");
    each_given_ = option + " " + value;
    o_->each = value;
    o_->each_at = o_->buffers.size();
    o_->each_buffer.name = value;
    o_->each_buffer.range = pending_range_.range;
    o_->each_buffer.type = pending_range_.type;
    pending_range_ = PendingRange();
    return Took::Next;
}

Took Scan::take_arg(const std::string &, const std::string &value) {
    args_.push_back(value);
    return Took::Next;
}

// A buffer of --buffer or --new, under a name not given yet.
Took Scan::add_buffer(const BufferToMake &b, const std::string &option,
                      const std::string &value) {
    if (!names_.insert(b.name).second)
        return fail(option + " " + value + ": a buffer named " + b.name + " is already given");
    o_->buffers.push_back(b);
    o_->buffers.back().option = option + " " + value;
    return Took::Next;
}

// The words after the script began at its first argument (its first input
// under --each): those up to a "--" among them that are spelled like one of
// the runner's options get a note, since the user may have meant them for
// the runner.
void Scan::note_option_like_arguments() {
    const std::vector<std::string> &words = o_->each.empty() ? o_->script_args : o_->inputs;
    const std::string &first = words.front();
    const std::string begins = first.empty() ? "\"\"" : first;
    for (const std::string &arg : words) {
        if (arg == "--") return;
        if (!spelled_like_an_option(arg)) continue;
        o_->argument_notes.push_back(
            "note: " + arg +
            (o_->each.empty()
                 ? " went to the script as an argument (its arguments begin at " + begins +
                       "); give velmor-run's options before that, or write -- before "
                       "arguments meant for the script"
                 : " was taken as an input (the inputs begin at " + begins +
                       "); give velmor-run's options before that, or write -- before the "
                       "inputs"));
    }
}

// Once the script's first argument ended the options, they are all taken.
void Scan::rest(int argc, char **argv) {
    if (!o_->script_args.empty()) return;
    int i = optind;
    if (i < argc && !o_->have_script && !o_->have_code) {
        o_->have_script = true;
        o_->script = argv[i++];
    }
    o_->script_args.assign(argv + i, argv + argc);
}

std::string Scan::whole_line_problem() const {
    if (!o_->have_script && !o_->have_code)
        return "no script given: name a script file, or give -e CODE (-e \"\" runs none, to load, "
               "write or plot buffers alone)";
    if (!pending_.given.empty()) return pending_.given + ": no --write follows it";
    if (!pending_range_.given.empty()) return pending_range_.given + ": no --buffer follows it";
    if (!plot_style_given_.empty() && o_->plots.empty())
        return plot_style_given_ + ": no --plot is given";
    auto not_named = [](const char *option, const std::string &name, const std::string &file) {
        return option + (" " + name) + "=" + file + ": no buffer named " + name +
               " is given with --buffer or --new";
    };
    for (const BufferToWrite &w : o_->writes)
        if (!names_.count(w.name)) return not_named("--write", w.name, w.file);
    for (const BufferToPlot &p : o_->plots)
        if (!names_.count(p.name)) return not_named("--plot", p.name, p.file);
    if (std::string live = o_->live.whole_line_problem(names_); !live.empty()) return live;
    return o_->each.empty() ? "" : each_problem();
}

// Under --each: inputs, none of them standard input, and outputs that are
// patterns of files, none of them standard output.  A --buffer of standard
// input would need it once for each input.
std::string Scan::each_problem() const {
    if (o_->inputs.empty())
        return each_given_ + ": no inputs given (the files follow the script)";
    if (o_->live.any())
        return each_given_ + ": --play and --record are for a run of one, not one for each "
                             "input";
    for (const std::string &input : o_->inputs)
        if (input == "-") return each_given_ + ": standard input (-) cannot be an input";
    if (!stdin_given_.empty())
        return stdin_given_ + ": standard input can be read once, not for each input of " +
               each_given_;
    std::string why;
    for (const BufferToWrite &w : o_->writes) {
        if (w.file == "-")
            return w.option + ": standard output cannot take the output of each input of " +
                   each_given_;
        if (!check_output_pattern(w.file, &why)) return w.option + ": " + why;
    }
    for (const BufferToPlot &p : o_->plots)
        if (!check_output_pattern(p.file, &why)) return p.option + ": " + why;
    return "";
}

// The script's arguments: those of --arg, then the words after the script,
// which under --each are its inputs instead (a "--" among them only ends
// the notes, as it ends the options before them).
Parsed Scan::finish() {
    if (!o_->each.empty()) o_->inputs.swap(o_->script_args);
    if (words_among_options_) note_option_like_arguments();
    if (auto dashes = std::find(o_->inputs.begin(), o_->inputs.end(), "--");
        dashes != o_->inputs.end())
        o_->inputs.erase(dashes);
    o_->script_args.insert(o_->script_args.begin(), args_.begin(), args_.end());
    const std::string problem = whole_line_problem();
    if (problem.empty()) return Parsed::Run;
    fail(problem);
    return Parsed::Bad;
}

bool Options::writes_stdout() const {
    for (const BufferToWrite &w : writes)
        if (w.file == "-") return true;
    return false;
}

Parsed parse(int argc, char **argv, Options *o, std::string *error) {
    Scan scan(o, error);
    Parsed parsed = scan.options(argc, argv);
    if (parsed != Parsed::Run) return parsed;
    scan.rest(argc, argv);
    return scan.finish();
}

}  // namespace vrun
