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

bool take_script(Options *o, const std::string &shown, std::string *error) {
    if (o->have_script || o->have_code) {
        *error = "more than one script given: " + shown;
        return false;
    }
    return true;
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

}  // namespace

Parsed parse(int argc, char **argv, Options *o, std::string *error) {
    std::set<std::string> names;
    PendingFormat pending;
    bool reading_stdin = false;
    opterr = 0;
    optind = 1;
    for (bool scanning = true; scanning;) {
        int at = optind, index = -1;
        int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
        if (c == -1) break;
        // Long options are taken by their whole name only.
        if (index >= 0 && !long_option_named(long_name(argv[at]))) {
            *error = "unknown option --" + std::string(long_name(argv[at])) +
                     " (see velmor-run --help)";
            return Parsed::Bad;
        }
        std::string option = index >= 0 ? "--" + std::string(kLongOptions[index].name)
                                        : std::string("-") + static_cast<char>(c);
        std::string value = optarg ? optarg : "";
        switch (c) {
            case '?':
            case ':':
                *error = refusal(argv[at], at + 1 >= argc);
                return Parsed::Bad;
            case 'h':
                return Parsed::Help;
            case kVersion:
                return Parsed::Version;
            case kExposeGc:
                o->expose_gc = true;
                break;
            case 'q':
                o->quiet = true;
                break;
            case kStrict:
                o->strict = true;
                break;
            case kProgress:
                o->progress = true;
                break;
            case kType:
                pending.format.type = value;
                pending.note(option + " " + value);
                break;
            case kEncoding:
                pending.format.encoding = value;
                pending.note(option + " " + value);
                break;
            case kQuality:
                if (!parse_quality(value, &pending.format.quality)) {
                    *error = option + " " + value + ": Q must be a number from 0 to 1";
                    return Parsed::Bad;
                }
                pending.note(option + " " + value);
                break;
            case kPlot: {
                BufferToPlot p;
                if (!split_name(value, &p.name, &p.file) || p.file.empty()) {
                    *error = option + " " + value + ": expected NAME=FILE";
                    return Parsed::Bad;
                }
                o->plots.push_back(p);
                break;
            }
            case 1:
                // The script's first argument ends the options.
                if (o->have_script || o->have_code) {
                    o->script_args.assign(argv + optind - 1, argv + argc);
                    scanning = false;
                    break;
                }
                o->have_script = true;
                o->script = value;
                break;
            case 'e':
                if (!take_script(o, "-e " + value, error)) return Parsed::Bad;
                o->have_code = true;
                o->script = value;
                break;
            case 'm':
                if (value.empty()) {
                    *error = "option " + option + " needs a module file";
                    return Parsed::Bad;
                }
                o->module = value;
                break;
            case 'w': {
                BufferToWrite w;
                if (!split_name(value, &w.name, &w.file) || w.file.empty()) {
                    *error = option + " " + value + ": expected NAME=FILE";
                    return Parsed::Bad;
                }
                if (w.file == "-" && o->writes_stdout()) {
                    *error = option + " " + value + ": only one --write can go to standard output";
                    return Parsed::Bad;
                }
                w.option = option + " " + value;
                w.format = pending.format;
                pending = PendingFormat();
                o->writes.push_back(w);
                break;
            }
            default: {  // 'b' or 'n'
                BufferToMake b;
                b.option = option + " " + value;
                if (c == 'b') {
                    if (!split_name(value, &b.name, &b.file) || b.file.empty()) {
                        *error = option + " " + value + ": expected NAME=FILE";
                        return Parsed::Bad;
                    }
                    if (b.file == "-" && reading_stdin) {
                        *error = option + " " + value +
                                 ": only one --buffer can read standard input";
                        return Parsed::Bad;
                    }
                    reading_stdin = reading_stdin || b.file == "-";
                } else if (!parse_new(option, value, &b, error)) {
                    return Parsed::Bad;
                }
                if (!names.insert(b.name).second) {
                    *error = option + " " + value + ": a buffer named " + b.name +
                             " is already given";
                    return Parsed::Bad;
                }
                o->buffers.push_back(b);
            }
        }
    }
    // After "--": the script, when none was given yet, and its arguments.
    if (o->script_args.empty()) {
        int i = optind;
        if (i < argc && !o->have_script && !o->have_code) {
            o->have_script = true;
            o->script = argv[i++];
        }
        o->script_args.assign(argv + i, argv + argc);
    }
    if (!o->have_script && !o->have_code) {
        *error = "no script given (see velmor-run --help)";
        return Parsed::Bad;
    }
    if (!pending.given.empty()) {
        *error = pending.given + ": no --write follows it";
        return Parsed::Bad;
    }
    for (const BufferToWrite &w : o->writes) {
        if (!names.count(w.name)) {
            *error = "--write " + w.name + "=" + w.file + ": no buffer named " + w.name +
                     " is given with --buffer or --new";
            return Parsed::Bad;
        }
    }
    for (const BufferToPlot &p : o->plots) {
        if (!names.count(p.name)) {
            *error = "--plot " + p.name + "=" + p.file + ": no buffer named " + p.name +
                     " is given with --buffer or --new";
            return Parsed::Bad;
        }
    }
    return Parsed::Run;
}

}  // namespace vrun
