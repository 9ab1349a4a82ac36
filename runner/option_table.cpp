// The option table, and what is made from it: --help and getopt_long's
// tables.  The lists of containers and encodings come from the write table
// of libVelmorAudioFile.
#include "option_table.h"

#include <algorithm>

#include "output_names.h"
#include "scan.h"
#include "velmor_audio_file.h"

namespace vrun {

namespace {

// "a, b or c".
std::string or_list(const std::vector<std::string> &names) {
    // The separator is chosen before each name: none for the first, " or " before the last, a
    // comma otherwise. One name therefore stands alone, two give "a or b", and an empty list gives
    // an empty string.
    std::string list;
    for (size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return list;
}

std::string containers() {
    std::vector<std::string> names;
    for (const vhost::WriteContainer &c : vhost::write_containers()) names.push_back(c.name);
    return or_list(names);
}

// The encodings that --encoding names, or those of them that take --quality
// or --dither.
std::string encodings(bool vhost::WriteEncoding::*only = nullptr) {
    // only is a pointer to a bool member of WriteEncoding, so one loop serves every filter; when
    // it is null, each encoding is listed.
    std::vector<std::string> names;
    for (const vhost::WriteEncoding &e : vhost::write_encodings())
        if (!only || e.*only) names.push_back(e.name);
    return or_list(names);
}

// The types --input-type takes, each with what it holds.
std::string read_types_held() {
    std::vector<std::string> names;
    for (const vhost::ReadType &t : vhost::read_types())
        names.push_back(t.name + " (" + t.holds + ")");
    return or_list(names);
}

// A row's place matters twice: it is the order of --help, and for an option without a letter it
// becomes the code that getopt_long returns. Rows may still be moved or inserted freely, since
// getopt_long_options and option_for_code both count places in this same table.
std::vector<OptionSpec> make_table() {
    // Fields follow the order of OptionSpec. A null value name does more than shape the help: it
    // also tells both getopt tables that the option takes no argument. The last row has no long
    // name and sets in_usage, so only its letter reaches it, and help_text gives it a usage line
    // in place of a list entry.
    return {
        {"buffer", 'b', "NAME=FILE",
         "load an audio file into a new buffer NAME (FILE - : standard input)",
         &Scan::take_buffer},
        {"start", 0, "TIME",
         "for the next --buffer (or --each): load from TIME on, a number of frames or of seconds (90s, "
         "1.5s, 250ms)",
         &Scan::take_start},
        {"length", 0, "TIME", "for the next --buffer (or --each): load TIME at most (as --start)",
         &Scan::take_length},
        {"input-type", 0, "TYPE",
         "for the next --buffer: read FILE as headerless TYPE, as the extension .TYPE does: " +
             read_types_held() + "; standard input needs it",
         &Scan::take_input_type},
        {"new", 'n', "NAME=CHANNELS:FRAMES[@RATE]",
         "make a zero-filled buffer; FRAMES may be a duration (1.5s, 250ms); RATE default "
         "48000",
         &Scan::take_new},
        {"each", 0, "NAME",
         "run the script once for each file after it, its inputs, in one process: each "
         "loaded into a new buffer NAME, in a fresh global with fresh buffers; the FILE of "
         "--write and --plot is then a pattern of " + std::string(kOutputPlaceholders) +
             " of the input ({{ for a brace), such as -w NAME=out/{stem}.flac (see below)",
         &Scan::take_each},
        {"write", 'w', "NAME=FILE",
         "after the script completes, write buffer NAME to FILE (FILE - : standard output, "
         "with --type)",
         &Scan::take_write},
        {"type", 0, "TYPE",
         "for the next --write: " + containers() + " (default: from FILE's extension)",
         &Scan::take_type},
        {"encoding", 0, "ENC", "for the next --write: " + encodings() +
             " (default: the loaded file's encoding when the container holds it, else the "
             "container's own)",
         &Scan::take_encoding},
        {"quality", 0, "Q",
         "for the next --write in " + encodings(&vhost::WriteEncoding::takes_quality) +
             ": 0 to 1",
         &Scan::take_quality},
        {"dither", 0, nullptr,
         "for the next --write in " + encodings(&vhost::WriteEncoding::takes_dither) +
             ": TPDF dither",
         &Scan::take_dither},
        {"plot", 0, "NAME=FILE",
         "after the script completes, draw buffer NAME's waveform to FILE (.png or .svg)",
         &Scan::take_plot},
        {"plot-size", 0, "WIDTHxHEIGHT",
         "every --plot picture's size in pixels (default: 1200 wide, 172 high a channel)",
         &Scan::take_plot_size},
        {"plot-db", 0, nullptr, "draw --plot amplitudes in dBFS, -60 to 0, not -1 to 1",
         &Scan::take_plot_db},
        {"play", 0, "NAME",
         "play buffer NAME through JACK while the script runs (ports out_1, out_2...: one a "
         "channel)",
         &Scan::take_play},
        {"loop", 0, nullptr, "play the --play buffer round until the script stops it",
         &Scan::take_loop},
        {"record", 0, "NAME[:SECONDS]",
         "record JACK input (ports in_1...) into buffer NAME from the start, for SECONDS or "
         "until it is full",
         &Scan::take_record},
        {"connect", 0, "PORT,...",
         "for the next --play or --record: connect its ports to these JACK ports, in order "
         "(default: the system's)",
         &Scan::take_connect},
        {"no-connect", 0, nullptr, "for the next --play or --record: connect no port",
         &Scan::take_no_connect},
        {"client-name", 0, "CLIENT", "the JACK client's name (default: velmor-run)",
         &Scan::take_client_name},
        {"jack-messages", 0, nullptr, "show the JACK library's own messages",
         &Scan::take_jack_messages},
        {"module", 'm', "PATH", "load this module file instead of the installed one",
         &Scan::take_module},
        {"strict", 0, nullptr,
         "fail the run (status 1, nothing written) on any console line of a buffer object or "
         "the module, or a note of input or buffer names that fell short",
         &Scan::take_flag<&Options::strict>},
        {"progress", 0, nullptr, "show progress of reads and writes on standard error",
         &Scan::take_flag<&Options::progress>},
        {"quiet", 'q', nullptr, "no progress bar and no notes (errors still show)",
         &Scan::take_flag<&Options::quiet>},
        {"expose-gc", 0, nullptr, "give scripts a global gc() that runs a full collection",
         &Scan::take_flag<&Options::expose_gc>},
        {"max-heap", 0, "SIZE",
         "limit the script heap to SIZE bytes (K, M or G: KiB, MiB, GiB; 1M to 4G; default: "
         "the machine's memory, at most 4G): objects and string cells, not the characters of "
         "long strings, array elements or typed arrays",
         &Scan::take_max_heap},
        {"preload", 0, "FILE", "run FILE before the script, in its global (repeatable)",
         &Scan::take_preload},
        {"arg", 0, "VALUE",
         "an argument for the script, in scriptArgs before the words after it (repeatable); "
         "with --each, its only arguments",
         &Scan::take_arg},
        {"help", 'h', nullptr, "usage on standard output, exit 0", &Scan::take_help},
        {"version", 0, nullptr, "version on standard output, exit 0", &Scan::take_version},
        {nullptr, 'e', "CODE", "run CODE as the script, named -e in messages", &Scan::take_code,
         true},
    };
}

// The rules of the command line that no one option tells, after the options
// in --help.
const std::vector<std::string> kRules = {
    "Options after the script stay options up to its first argument or \"--\"; from there on "
    "every word is the script's (in scriptArgs), and one spelled like an option of "
    "velmor-run's own gets a note unless it follows \"--\". Before the script runs, two "
    "outputs to one file are refused, and so is a --write that cannot hold its buffer as -b "
    "or -n made it. After a completed script, a note names each name a Buffer was made for "
    "that no buffer had; a script that did not complete writes nothing.",
    "With --each NAME the words after the script are its inputs, each run as a run of its "
    "own: its outputs written all or none, its failure named in a line while the others go "
    "on, and its promise jobs and timers done before the next starts. The run ends with a "
    "line naming the inputs that failed; its status is 0 when every input was done, 2 when "
    "one had status 2 (unreadable, or an output not written), else 1 when one had status 1 "
    "(its script failed). Two inputs whose outputs would be one file, or an output that is "
    "another input, are refused before any runs. velmor-run --each sound -w "
    "sound=out/{name} normalise.js --arg 0.9 in/*.wav; parallel -X hands it many files the "
    "same way.",
    "load(PATH, ...) runs other files in the script's global, PATH relative to the folder of "
    "the file that calls it.",
    "setTimeout, setInterval, clearTimeout and clearInterval work as on the web; the run ends "
    "when the script, its timers and every --play and --record are done. "
    "playback.position(NAME), .playing(NAME), .start(NAME[, FRAME]), .stop(NAME), "
    ".seek(NAME, FRAME) and .rate tell and move a --play or --record buffer; "
    "buffers.make(NAME, CHANNELS, FRAMES[, RATE]) and buffers.free(NAME) make and free "
    "buffers. With no JACK server running, --play and --record end the run (status 2) before "
    "the script; a signal closes the JACK client before it ends the run.",
    "A --write or --plot to a symbolic link writes the file it names; read-only targets are "
    "refused. Status 1 when standard output cannot be written. A signal that ends a process "
    "by default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, a broken pipe and the others) "
    "removes the temporary files of writes under way, then ends the run by that signal "
    "(SIGKILL cannot: it may leave a hidden .NAME.XXXXXX file, never a partial one).",
};

// "  -b, --buffer NAME=FILE", "      --type TYPE": an option as --help lists it.
std::string spelled(const OptionSpec &o) {
    // Both branches are six characters wide, "  -b, " or six spaces, so the long names line up.
    // The name is used without a null check, so a row without one must not come here; help_text
    // keeps to that by skipping the in_usage row.
    std::string s = o.letter ? std::string("  -") + o.letter + ", " : std::string(6, ' ');
    s += std::string("--") + o.name;
    if (o.value) s += std::string(" ") + o.value;
    return s;
}

}  // namespace

const std::vector<std::string> &help_rules() { return kRules; }

// Gives the bare names, where read_types_held adds what each type holds for the help of
// --input-type.
std::string read_type_names() {
    std::vector<std::string> names;
    for (const vhost::ReadType &t : vhost::read_types()) names.push_back(t.name);
    return or_list(names);
}

const std::vector<OptionSpec> &option_table() {
    // Built on the first call and kept until the program ends, so the OptionSpec pointers that the
    // lookups return, and the name pointers copied into getopt_long's table, stay valid.
    static const std::vector<OptionSpec> table = make_table();
    return table;
}

const OptionSpec *option_named(std::string_view name) {
    // The match is on the whole name, with no abbreviations. A row without a long name has to be
    // passed over first, because comparing a string_view with a null pointer is undefined.
    for (const OptionSpec &o : option_table())
        if (o.name && name == o.name) return &o;
    return nullptr;
}

const OptionSpec *option_lettered(char letter) {
    // Zero marks a row that has no letter, so without this test a zero would match the first
    // long-only row, --start.
    if (!letter) return nullptr;
    for (const OptionSpec &o : option_table())
        if (o.letter == letter) return &o;
    return nullptr;
}

const std::vector<option> &getopt_long_options() {
    static const std::vector<option> options = [] {
        std::vector<option> all;
        const std::vector<OptionSpec> &table = option_table();
        // The index runs over the whole table, skipped rows included, because option_for_code uses
        // it as a place in that table and not in this list. --buffer comes back as 'b', while
        // --start, at place 1, comes back as 256 + 1 = 257. The null flag pointer makes
        // getopt_long return that code instead of storing it.
        for (size_t i = 0; i < table.size(); ++i)
            if (table[i].name)
                all.push_back({table[i].name, table[i].value ? required_argument : no_argument,
                               nullptr,
                               table[i].letter ? table[i].letter
                                               : kFirstLongOnly + static_cast<int>(i)});
        // getopt_long finds the end of the list by this all-zero entry, so it must stay last.
        all.push_back({nullptr, 0, nullptr, 0});
        return all;
    }();
    return options;
}

const char *getopt_short_options() {
    // In order ('-': a word that is no option comes back as code 1), quiet
    // (':'): every message is ours.
    static const std::string letters = [] {
        std::string all = "-:";
        // A colon after a letter says that it takes a value. With the present rows the string
        // comes to "-:b:n:w:m:qhe:".
        for (const OptionSpec &o : option_table())
            if (o.letter) all += std::string(1, o.letter) + (o.value ? ":" : "");
        return all;
    }();
    // The pointer is good for the whole run only because the string is static.
    return letters.c_str();
}

// Undoes the coding of getopt_long_options: codes from 256 up are places in the table, and lower
// ones are letters. The two ranges cannot meet, since a letter stays below 128. The 1 for a plain
// word, and getopt_long's '?', ':' and -1, match no row and give null.
const OptionSpec *option_for_code(int c) {
    const std::vector<OptionSpec> &table = option_table();
    if (c >= kFirstLongOnly && static_cast<size_t>(c - kFirstLongOnly) < table.size())
        return &table[static_cast<size_t>(c - kFirstLongOnly)];
    // The range is checked before the cast, which could otherwise turn a larger code into some
    // option's letter.
    return c > 0 && c < 128 ? option_lettered(static_cast<char>(c)) : nullptr;
}

// first_column is only counted, never written: the caller has already filled that part of the
// line. Widths are counted in bytes. For example, "aa bbb cc" with first_column 0, indent 2 and
// width 6 puts "aa bbb" on the first line, exactly 6 wide, and then "cc" after two spaces, as 6 +
// 1 + 2 would pass 6.
std::string wrapped(const std::string &text, size_t first_column, size_t indent, size_t width) {
    std::string out;
    size_t column = first_column, line_start = first_column;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(' ', at), text.size());
        // An empty word means that at stands on a space. Skipping it here collapses runs of spaces
        // and drops leading and trailing ones, and it is also what moves the loop past the space
        // after each word.
        if (end == at) {
            ++at;
            continue;
        }
        const size_t length = end - at;
        // column > line_start means the line already holds a word. Without that test, a word too
        // long for the width would break the line before itself even at its start, leaving an
        // empty line. The 1 is the space that would come before the word.
        if (column > line_start && column + 1 + length > width) {
            out += "\n" + std::string(indent, ' ');
            // Moving line_start along with column marks the new line as empty, so its first word
            // gets no space before it.
            column = line_start = indent;
        } else if (column > line_start) {
            out += ' ';
            ++column;
        }
        out.append(text, at, length);
        column += length;
        at = end;
    }
    return out;
}

std::string help_text() {
    const std::vector<OptionSpec> &table = option_table();
    std::string text = "usage: velmor-run [options] SCRIPT.js [ARG...]\n";
    size_t column = 0;
    // The first pass writes the extra usage lines and measures the left column, which has to be
    // known before any option is listed. An in_usage row needs both a letter and a value name, as
    // both are used unchecked.
    for (const OptionSpec &o : table) {
        if (o.in_usage)
            text += std::string("       velmor-run [options] -") + o.letter + " " + o.value +
                    " [ARG...]\n";
        else
            column = std::max(column, spelled(o).size() + 2);
    }
    // The second pass pads each option to the common column. The longest, --new with its value, is
    // 39 characters, so the help starts after 41 and --buffer, at 24, gets 17 spaces. The
    // subtraction cannot go below zero, because column is at least two more than each size
    // measured above.
    for (const OptionSpec &o : table) {
        if (o.in_usage) continue;
        std::string left = spelled(o);
        text += left + std::string(column - left.size(), ' ') +
                wrapped(o.help, column, column, kHelpWidth) + "\n";
    }
    // The rules use the full width, with no left column and no indent, each starting on a line of
    // its own.
    for (const std::string &rule : kRules) text += wrapped(rule, 0, 0, kHelpWidth) + "\n";
    return text;
}

}  // namespace vrun
