// velmor-run's options: getopt_long for the scanning, and validators for the
// values, which must be exactly what they say (no signs, spaces, exponents or
// trailing text in numbers).
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

namespace vrun {

const char kUsage[] = R"(usage: velmor-run [options] SCRIPT.js [ARG...]
       velmor-run [options] -e CODE [ARG...]
  -b, --buffer NAME=FILE                 load an audio file into a new buffer NAME (FILE - : standard input)
  -n, --new NAME=CHANNELS:FRAMES[@RATE]  make a zero-filled buffer (RATE default 48000)
  -w, --write NAME=FILE                  after the script completes, write buffer NAME to FILE
                                         (FILE - : standard output, with --type)
      --type TYPE                        for the next --write: wav, aiff, caf, w64, rf64, flac,
                                         ogg, opus, au or mp3 (default: from FILE's extension)
      --encoding ENC                     for the next --write: pcm8, pcm16, pcm24, pcm32, float,
                                         double, vorbis, opus or mp3 (default: see README)
      --quality Q                        for the next --write in vorbis, opus or mp3: 0 to 1
      --plot NAME=FILE                   after the script completes, draw buffer NAME's waveform
                                         to FILE (.png or .svg)
  -m, --module PATH                      load this module file instead of the installed one
      --strict                           a console line of a buffer object fails the run (status 1)
      --progress                         show progress of reads and writes on standard error
  -q, --quiet                            no progress bar and no notes (errors still show)
      --expose-gc                        give scripts a global gc() that runs a full collection
  -h, --help                             usage on standard output, exit 0
      --version                          version on standard output, exit 0
Options after the script stay options up to its first argument or "--"; the script
finds its arguments in scriptArgs.
)";

namespace {

// Numbers on the command line are plain decimal digits: no sign, spaces,
// exponent or trailing text.  *too_large tells one that does not fit.
bool parse_whole(std::string_view text, int64_t *out, bool *too_large) {
    *too_large = false;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    *too_large = ec == std::errc::result_out_of_range;
    return ec == std::errc() && end == text.data() + text.size();
}

// DIGITS or DIGITS.DIGITS.
bool parse_decimal(std::string_view text, double *out) {
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view part = dot == std::string_view::npos ? "0" : text.substr(dot + 1);
    if (whole.empty() || part.empty() ||
        whole.find_first_not_of("0123456789") != std::string_view::npos ||
        part.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out,
                                     std::chars_format::fixed);
    return ec == std::errc() && end == text.data() + text.size();
}

// A rate: a decimal, finite and above zero.
bool parse_rate(std::string_view text, double *out) {
    return parse_decimal(text, out) && std::isfinite(*out) && *out > 0;
}

// NAME=REST, with a non-empty name; REST is whatever follows the first '='.
bool split_name(const std::string &value, std::string *name, std::string *rest) {
    size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    *name = value.substr(0, eq);
    *rest = value.substr(eq + 1);
    return true;
}

bool parse_new(const std::string &option, const std::string &value, BufferToMake *b,
               std::string *error) {
    const std::string shape = option + " " + value + ": expected NAME=CHANNELS:FRAMES[@RATE]";
    std::string size;
    if (!split_name(value, &b->name, &size)) {
        *error = shape;
        return false;
    }
    size_t colon = size.find(':');
    size_t at = size.find('@');
    if (colon == std::string::npos || (at != std::string::npos && at < colon)) {
        *error = shape;
        return false;
    }
    std::string_view all(size);
    std::string_view channels = all.substr(0, colon);
    std::string_view frames = all.substr(colon + 1, at == std::string::npos
                                                        ? std::string_view::npos
                                                        : at - colon - 1);
    bool too_large;
    if (!parse_whole(channels, &b->channels, &too_large) || b->channels < 1) {
        *error = option + " " + value +
                 (too_large ? ": CHANNELS is too large"
                            : ": CHANNELS must be a whole number of at least 1");
        return false;
    }
    if (!parse_whole(frames, &b->frames, &too_large)) {
        *error = option + " " + value +
                 (too_large ? ": FRAMES is too large"
                            : ": FRAMES must be a whole number of at least 0");
        return false;
    }
    if (at != std::string::npos && !parse_rate(all.substr(at + 1), &b->rate)) {
        *error = option + " " + value + ": RATE must be a positive number";
        return false;
    }
    return true;
}

// A quality: a decimal from 0 to 1.
bool parse_quality(std::string_view text, double *out) {
    return parse_decimal(text, out) && *out >= 0 && *out <= 1;
}

enum : int { kExposeGc = 256, kVersion, kType, kEncoding, kQuality, kPlot, kStrict, kProgress };

const option kLongOptions[] = {
    {"buffer", required_argument, nullptr, 'b'},
    {"new", required_argument, nullptr, 'n'},
    {"write", required_argument, nullptr, 'w'},
    {"type", required_argument, nullptr, kType},
    {"encoding", required_argument, nullptr, kEncoding},
    {"quality", required_argument, nullptr, kQuality},
    {"plot", required_argument, nullptr, kPlot},
    {"module", required_argument, nullptr, 'm'},
    {"strict", no_argument, nullptr, kStrict},
    {"progress", no_argument, nullptr, kProgress},
    {"quiet", no_argument, nullptr, 'q'},
    {"expose-gc", no_argument, nullptr, kExposeGc},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};
// In order ('-': a script comes back as code 1), quiet (':'): every message
// is ours.
const char kShortOptions[] = "-:b:n:w:m:e:hq";

// The option that arg names, as "--long" or "-x", when it is one of ours.
const option *long_option_named(std::string_view name) {
    for (const option *o = kLongOptions; o->name; ++o)
        if (name == o->name) return o;
    return nullptr;
}

// The name in "--name" or "--name=VALUE".
std::string_view long_name(const char *typed) {
    std::string_view name(typed + 2);
    return name.substr(0, name.find('='));
}

// The message for an option that getopt_long refused, from the argument as
// typed.
std::string refusal(const char *typed, bool last) {
    std::string_view arg(typed);
    if (arg.compare(0, 2, "--") == 0) {
        std::string_view name = long_name(typed);
        const option *o = long_option_named(name);
        std::string spelt = "--" + std::string(name);
        if (o && o->has_arg == no_argument && arg.find('=') != std::string_view::npos)
            return "option " + spelt + " takes no value";
        if (o && last) return "option " + spelt + " needs a value";
        return "unknown option " + std::string(arg) + " (see velmor-run --help)";
    }
    if (arg.size() == 2 && std::strchr("bnwme", arg[1]) && last)
        return "option " + std::string(arg) + " needs a value";
    return "unknown option " + std::string(arg) + " (see velmor-run --help)";
}

}  // namespace

bool Options::writes_stdout() const {
    for (const BufferToWrite &w : writes)
        if (w.file == "-") return true;
    return false;
}

namespace {

// --type, --encoding and --quality wait for the --write that follows them.
struct PendingFormat {
    vhost::WriteFormat format;
    std::string given;  // the first of them, for the message when no --write follows
    void note(const std::string &option) {
        if (given.empty()) given = option;
    }
};

// What taking one option did to the scan.
enum class Took { Next, Arguments, Help, Version, Bad };

// One reading of a command line into *o; on failure *error is the one line
// to show.  Each take_ reads one kind of option and checks its value;
// finish checks what only the whole line can tell.
class Scan {
  public:
    Scan(Options *o, std::string *error) : o_(o), error_(error) {}
    Parsed options(int argc, char **argv);
    void rest(int argc, char **argv);
    bool finish();

  private:
    Took take(int c, const std::string &option, const std::string &value);
    bool take_format(int c, const std::string &option, const std::string &value);
    bool take_plot(const std::string &option, const std::string &value);
    Took take_script_or_argument(const std::string &value);
    bool take_code(const std::string &value);
    bool take_module(const std::string &option, const std::string &value);
    bool take_write(const std::string &option, const std::string &value);
    bool take_buffer(int c, const std::string &option, const std::string &value);
    bool check_no_script_yet(const std::string &shown);
    bool check_named(const std::string &option, const std::string &name,
                     const std::string &file);
    bool fail(const std::string &what) {
        *error_ = what;
        return false;
    }

    Options *o_;
    std::string *error_;
    std::set<std::string> names_;  // of the buffers given so far
    PendingFormat pending_;
    bool reading_stdin_ = false;
};

// The options up to the end, "--" or the script's first argument, through
// getopt_long.
Parsed Scan::options(int argc, char **argv) {
    opterr = 0;
    optind = 1;
    for (;;) {
        int at = optind, index = -1;
        int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
        if (c == -1) return Parsed::Run;
        // Long options are taken by their whole name only.
        if (index >= 0 && !long_option_named(long_name(argv[at]))) {
            fail("unknown option --" + std::string(long_name(argv[at])) +
                 " (see velmor-run --help)");
            return Parsed::Bad;
        }
        if (c == '?' || c == ':') {
            fail(refusal(argv[at], at + 1 >= argc));
            return Parsed::Bad;
        }
        std::string option = index >= 0 ? "--" + std::string(kLongOptions[index].name)
                                        : std::string("-") + static_cast<char>(c);
        switch (take(c, option, optarg ? optarg : "")) {
            case Took::Next:
                break;
            case Took::Arguments:
                o_->script_args.assign(argv + optind - 1, argv + argc);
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

Took Scan::take(int c, const std::string &option, const std::string &value) {
    auto next_if = [](bool ok) { return ok ? Took::Next : Took::Bad; };
    switch (c) {
        case 'h':
            return Took::Help;
        case kVersion:
            return Took::Version;
        case kExposeGc:
            o_->expose_gc = true;
            return Took::Next;
        case 'q':
            o_->quiet = true;
            return Took::Next;
        case kStrict:
            o_->strict = true;
            return Took::Next;
        case kProgress:
            o_->progress = true;
            return Took::Next;
        case kType:
        case kEncoding:
        case kQuality:
            return next_if(take_format(c, option, value));
        case kPlot:
            return next_if(take_plot(option, value));
        case 1:
            return take_script_or_argument(value);
        case 'e':
            return next_if(take_code(value));
        case 'm':
            return next_if(take_module(option, value));
        case 'w':
            return next_if(take_write(option, value));
        default:  // 'b' or 'n'
            return next_if(take_buffer(c, option, value));
    }
}

// --type, --encoding or --quality, for the next --write.
bool Scan::take_format(int c, const std::string &option, const std::string &value) {
    if (c == kType) pending_.format.type = value;
    if (c == kEncoding) pending_.format.encoding = value;
    if (c == kQuality && !parse_quality(value, &pending_.format.quality))
        return fail(option + " " + value + ": Q must be a number from 0 to 1");
    pending_.note(option + " " + value);
    return true;
}

bool Scan::take_plot(const std::string &option, const std::string &value) {
    BufferToPlot p;
    if (!split_name(value, &p.name, &p.file) || p.file.empty())
        return fail(option + " " + value + ": expected NAME=FILE");
    o_->plots.push_back(p);
    return true;
}

// A word that is no option: the script, or its first argument, which ends
// the options.
Took Scan::take_script_or_argument(const std::string &value) {
    if (o_->have_script || o_->have_code) return Took::Arguments;
    o_->have_script = true;
    o_->script = value;
    return Took::Next;
}

bool Scan::take_code(const std::string &value) {
    if (!check_no_script_yet("-e " + value)) return false;
    o_->have_code = true;
    o_->script = value;
    return true;
}

bool Scan::take_module(const std::string &option, const std::string &value) {
    if (value.empty()) return fail("option " + option + " needs a module file");
    o_->module = value;
    return true;
}

bool Scan::take_write(const std::string &option, const std::string &value) {
    BufferToWrite w;
    if (!split_name(value, &w.name, &w.file) || w.file.empty())
        return fail(option + " " + value + ": expected NAME=FILE");
    if (w.file == "-" && o_->writes_stdout())
        return fail(option + " " + value + ": only one --write can go to standard output");
    w.option = option + " " + value;
    w.format = pending_.format;
    pending_ = PendingFormat();
    o_->writes.push_back(w);
    return true;
}

// --buffer NAME=FILE or --new NAME=SIZE, under a name not given yet.
bool Scan::take_buffer(int c, const std::string &option, const std::string &value) {
    BufferToMake b;
    b.option = option + " " + value;
    if (c == 'b') {
        if (!split_name(value, &b.name, &b.file) || b.file.empty())
            return fail(option + " " + value + ": expected NAME=FILE");
        if (b.file == "-" && reading_stdin_)
            return fail(option + " " + value + ": only one --buffer can read standard input");
        reading_stdin_ = reading_stdin_ || b.file == "-";
    } else if (!parse_new(option, value, &b, error_)) {
        return false;
    }
    if (!names_.insert(b.name).second)
        return fail(option + " " + value + ": a buffer named " + b.name + " is already given");
    o_->buffers.push_back(b);
    return true;
}

bool Scan::check_no_script_yet(const std::string &shown) {
    if (o_->have_script || o_->have_code) return fail("more than one script given: " + shown);
    return true;
}

// After "--": the script, when none was given yet, and its arguments.  Once
// the script's first argument ended the options, they are all taken.
void Scan::rest(int argc, char **argv) {
    if (!o_->script_args.empty()) return;
    int i = optind;
    if (i < argc && !o_->have_script && !o_->have_code) {
        o_->have_script = true;
        o_->script = argv[i++];
    }
    o_->script_args.assign(argv + i, argv + argc);
}

// What only the whole command line tells: a script, a --write after every
// format option, and a buffer for every --write and --plot.
bool Scan::finish() {
    if (!o_->have_script && !o_->have_code)
        return fail("no script given (see velmor-run --help)");
    if (!pending_.given.empty()) return fail(pending_.given + ": no --write follows it");
    for (const BufferToWrite &w : o_->writes)
        if (!check_named("--write", w.name, w.file)) return false;
    for (const BufferToPlot &p : o_->plots)
        if (!check_named("--plot", p.name, p.file)) return false;
    return true;
}

bool Scan::check_named(const std::string &option, const std::string &name,
                       const std::string &file) {
    if (names_.count(name)) return true;
    return fail(option + " " + name + "=" + file + ": no buffer named " + name +
                " is given with --buffer or --new");
}

}  // namespace

Parsed parse(int argc, char **argv, Options *o, std::string *error) {
    Scan scan(o, error);
    Parsed parsed = scan.options(argc, argv);
    if (parsed != Parsed::Run) return parsed;
    scan.rest(argc, argv);
    return scan.finish() ? Parsed::Run : Parsed::Bad;
}

}  // namespace vrun
