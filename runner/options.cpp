// velmor-run's options: getopt_long for the scanning, and validators for the
// values, which must be exactly what they say (no signs, spaces, exponents or
// trailing text in numbers).
#include "options.h"

#include "plot.h"

#include <getopt.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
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
      --dither                           for the next --write in pcm8 or pcm16: TPDF dither
      --plot NAME=FILE                   after the script completes, draw buffer NAME's waveform
                                         to FILE (.png or .svg)
      --plot-size WIDTHxHEIGHT           every --plot picture's size in pixels (default: 1200 wide,
                                         172 high a channel)
      --plot-db                          draw --plot amplitudes in dBFS, -60 to 0, not -1 to 1
  -m, --module PATH                      load this module file instead of the installed one
      --strict                           fail the run (status 1, nothing written) on any console line
                                         of a buffer object or the module, or a note of input or
                                         buffer names that fell short
      --progress                         show progress of reads and writes on standard error
  -q, --quiet                            no progress bar and no notes (errors still show)
      --expose-gc                        give scripts a global gc() that runs a full collection
      --max-heap SIZE                    limit the script heap to SIZE bytes (K, M or G: KiB, MiB,
                                         GiB; 1M to 4G; default: the machine's memory, at most 4G)
      --preload FILE                     run FILE before the script, in its global (repeatable)
  -h, --help                             usage on standard output, exit 0
      --version                          version on standard output, exit 0
Options after the script stay options up to its first argument or "--"; from there on
every word is the script's (in scriptArgs), and one spelled like an option of
velmor-run's own gets a note unless it follows "--".  Before the script runs, two
outputs to one file are refused, and so is a --write that cannot hold its buffer as
-b or -n made it.  After a completed script, a note names each name a Buffer was made
for that no buffer had; a script that did not complete writes nothing.
load(PATH, ...) runs other files in the script's global, PATH relative to the folder
of the file that calls it.
A --write or --plot to a symbolic link writes the file it names; read-only targets are
refused.  Status 1 when standard output cannot be written.  SIGINT, SIGTERM, SIGHUP and
a broken pipe remove the temporary files of writes under way, then end the run by that
signal (SIGKILL cannot: it may leave a hidden .NAME.XXXXXX file, never a partial one).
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

// Whether every length a buffer may have at that rate, in milliseconds (as
// the script's length() gives it), is a finite number: a rate too close to 0
// gives some frame counts an infinite length.
bool durations_finite(double rate) {
    return std::isfinite(static_cast<double>(INT64_MAX) / (rate * 0.001));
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
    if (!durations_finite(b->rate)) {
        *error = option + " " + value +
                 ": RATE is too small (a buffer's length at that rate is not a finite number)";
        return false;
    }
    return true;
}

// A quality: a decimal from 0 to 1.
bool parse_quality(std::string_view text, double *out) {
    return parse_decimal(text, out) && *out >= 0 && *out <= 1;
}

// A heap size: DIGITS, or DIGITS followed by K, M or G (binary multiples,
// either case), from 1M to 4G.
constexpr uint64_t kMinHeap = uint64_t(1) << 20, kMaxHeap = uint64_t(4) << 30;
bool parse_size(std::string_view text, uint64_t *out) {
    uint64_t scale = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K': case 'k': scale = uint64_t(1) << 10; break;
            case 'M': case 'm': scale = uint64_t(1) << 20; break;
            case 'G': case 'g': scale = uint64_t(1) << 30; break;
            default: break;
        }
        if (scale != 1) text.remove_suffix(1);
    }
    int64_t n;
    bool too_large;
    if (!parse_whole(text, &n, &too_large)) return false;
    *out = uint64_t(n) > kMaxHeap / scale ? kMaxHeap + 1 : uint64_t(n) * scale;
    return *out >= kMinHeap && *out <= kMaxHeap;
}

enum : int {
    kExposeGc = 256,
    kVersion,
    kType,
    kEncoding,
    kQuality,
    kPlot,
    kStrict,
    kProgress,
    kPlotSize,
    kPlotDb,
    kMaxHeapOption,
    kPreload,
    kDither
};

const option kLongOptions[] = {
    {"buffer", required_argument, nullptr, 'b'},
    {"new", required_argument, nullptr, 'n'},
    {"write", required_argument, nullptr, 'w'},
    {"type", required_argument, nullptr, kType},
    {"encoding", required_argument, nullptr, kEncoding},
    {"quality", required_argument, nullptr, kQuality},
    {"dither", no_argument, nullptr, kDither},
    {"plot", required_argument, nullptr, kPlot},
    {"plot-size", required_argument, nullptr, kPlotSize},
    {"plot-db", no_argument, nullptr, kPlotDb},
    {"module", required_argument, nullptr, 'm'},
    {"strict", no_argument, nullptr, kStrict},
    {"progress", no_argument, nullptr, kProgress},
    {"quiet", no_argument, nullptr, 'q'},
    {"expose-gc", no_argument, nullptr, kExposeGc},
    {"max-heap", required_argument, nullptr, kMaxHeapOption},
    {"preload", required_argument, nullptr, kPreload},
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
    bool take_plot_size(const std::string &option, const std::string &value);
    Took take_script_or_argument(const std::string &value);
    bool take_code(const std::string &value);
    bool take_module(const std::string &option, const std::string &value);
    bool take_write(const std::string &option, const std::string &value);
    bool take_buffer(int c, const std::string &option, const std::string &value);
    void note_option_like_arguments();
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
    std::string plot_style_given_;  // the first --plot-size or --plot-db, for its message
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
                note_option_like_arguments();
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
        case kDither:
            return next_if(take_format(c, option, value));
        case kPlot:
            return next_if(take_plot(option, value));
        case kPlotSize:
            return next_if(take_plot_size(option, value));
        case kPlotDb:
            o_->plot_db = true;
            if (plot_style_given_.empty()) plot_style_given_ = option;
            return Took::Next;
        case kMaxHeapOption:
            return next_if(parse_size(value, &o_->max_heap) ||
                           fail(option + " " + value +
                                ": SIZE must be a whole number of bytes, or of K, M or G, "
                                "from 1M to 4G"));
        case kPreload:
            if (value.empty()) return next_if(fail("option " + option + " needs a file"));
            o_->preloads.push_back(value);
            return Took::Next;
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

// --type, --encoding, --quality or --dither, for the next --write.
bool Scan::take_format(int c, const std::string &option, const std::string &value) {
    if (c == kType) pending_.format.type = value;
    if (c == kEncoding) pending_.format.encoding = value;
    if (c == kQuality && !parse_quality(value, &pending_.format.quality))
        return fail(option + " " + value + ": Q must be a number from 0 to 1");
    if (c == kDither) pending_.format.dither = true;
    pending_.note(c == kDither ? option : option + " " + value);
    return true;
}

bool Scan::take_plot(const std::string &option, const std::string &value) {
    BufferToPlot p;
    if (!split_name(value, &p.name, &p.file) || p.file.empty())
        return fail(option + " " + value + ": expected NAME=FILE");
    p.option = option + " " + value;
    o_->plots.push_back(p);
    return true;
}

// --plot-size WIDTHxHEIGHT, whole numbers of pixels within the limits.
bool Scan::take_plot_size(const std::string &option, const std::string &value) {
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
    if (plot_style_given_.empty()) plot_style_given_ = option + " " + value;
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

// Whether a word is spelled as one of the runner's options is: "-b", or
// "--buffer" and "--buffer=VALUE".  Attached values ("-bx") are left out,
// since a script's own arguments ("-5", "-bass") look like those.
bool spelled_like_an_option(std::string_view word) {
    if (word.size() == 2 && word[0] == '-' && word[1] != '-' && word[1] != ':')
        return std::strchr(kShortOptions + 1, word[1]) != nullptr;
    return word.compare(0, 2, "--") == 0 && word.size() > 2 &&
           long_option_named(long_name(word.data()));
}

// The script's arguments began at its first argument: those up to a "--"
// among them that are spelled like one of the runner's options get a note,
// since the user may have meant them for the runner.
void Scan::note_option_like_arguments() {
    const std::string &first = o_->script_args.front();
    const std::string begins = first.empty() ? "\"\"" : first;
    for (const std::string &arg : o_->script_args) {
        if (arg == "--") return;
        if (!spelled_like_an_option(arg)) continue;
        o_->argument_notes.push_back("note: " + arg +
                                     " went to the script as an argument (its arguments begin "
                                     "at " + begins + "); give velmor-run's options before "
                                     "that, or write -- before arguments meant for the script");
    }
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
    if (!plot_style_given_.empty() && o_->plots.empty())
        return fail(plot_style_given_ + ": no --plot is given");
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

// What tells one file from another: its device and inode when it exists,
// else its absolute path with links and dots resolved as far as it exists.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool operator==(const FileIdentity &o) const {
        return exists == o.exists &&
               (exists ? device == o.device && inode == o.inode : path == o.path);
    }
};

FileIdentity identity_of(const std::string &file) {
    FileIdentity id;
    struct stat st;
    if (stat(file.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
        return id;
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    id.path = (ec ? absolute : canonical).lexically_normal().string();
    return id;
}

}  // namespace

bool check_one_output_per_file(const Options &o, std::string *error) {
    std::vector<std::pair<FileIdentity, const std::string *>> seen;
    auto take = [&](const std::string &file, const std::string &option) {
        if (file == "-") return true;  // at most one, checked on the command line
        FileIdentity id = identity_of(file);
        for (const auto &[other, other_option] : seen) {
            if (other == id) {
                *error = option + ": the same file as " + *other_option +
                         " (each file takes one output)";
                return false;
            }
        }
        seen.emplace_back(id, &option);
        return true;
    };
    for (const BufferToWrite &w : o.writes)
        if (!take(w.file, w.option)) return false;
    for (const BufferToPlot &p : o.plots)
        if (!take(p.file, p.option)) return false;
    return true;
}

Parsed parse(int argc, char **argv, Options *o, std::string *error) {
    Scan scan(o, error);
    Parsed parsed = scan.options(argc, argv);
    if (parsed != Parsed::Run) return parsed;
    scan.rest(argc, argv);
    return scan.finish() ? Parsed::Run : Parsed::Bad;
}

}  // namespace vrun
