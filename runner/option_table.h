// velmor-run's options, each declared once, with its help and the step of
// the scan that takes it.  --help, getopt_long's tables and the runner's
// refusals are made from this table; so can a manual page or a shell's
// completion be, by linking the velmor_run_options library.
#pragma once

#include <getopt.h>

#include <string>
#include <vector>

namespace vrun {

class Scan;

// What taking one option did to the scan.
enum class Took { Next, Arguments, Help, Version, Bad };

struct OptionSpec {
    const char *name;  // the long name, without dashes; null for a letter alone
    char letter;       // the short option; 0 for none
    const char *value;  // the name of its value, as help shows it; null for none
    std::string help;  // one paragraph, wrapped by help_text
    // The step of the scan that takes the option, as typed ("--type",
    // "-b") and with its value ("" for none).
    Took (Scan::*take)(const std::string &option, const std::string &value);
    // Shown as a usage line of its own (-e CODE) rather than in the list.
    bool in_usage = false;
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec> &option_table();

// The option of that long name (without dashes), or null.
const OptionSpec *option_named(std::string_view name);

// The option of that letter, or null.
const OptionSpec *option_lettered(char letter);

// getopt_long's tables, made from option_table().  An option without a
// letter comes back as kFirstLongOnly plus its place in the table.
constexpr int kFirstLongOnly = 256;
const std::vector<option> &getopt_long_options();
const char *getopt_short_options();
// The option that getopt_long gave as c, or null.
const OptionSpec *option_for_code(int c);

// The types --input-type takes: "vox, vox6, vox8 or gsm".
std::string read_type_names();

// The rules of the command line that no one option tells, as paragraphs:
// --help and the manual give them after the options.
const std::vector<std::string> &help_rules();

// The text of --help: usage, the options and the rules of the command line,
// wrapped to kHelpWidth columns.
constexpr size_t kHelpWidth = 80;
std::string help_text();

// text as lines of at most width columns, the first after first_column
// columns already used on its line and the others indented to indent; words
// longer than a line stand alone.
std::string wrapped(const std::string &text, size_t first_column, size_t indent, size_t width);

}  // namespace vrun
