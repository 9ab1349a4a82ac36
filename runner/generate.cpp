// velmor-run-generate: what the build makes from velmor-run's option table
// besides --help, so that no list of options is kept by hand anywhere:
//
//   velmor-run-generate man TEMPLATE OUT
//       the manual page: TEMPLATE with its lines ".\" generated: synopsis"
//       and ".\" generated: options" replaced by the usage lines and the
//       option list
//   velmor-run-generate bash-completion OUT
//       bash's completion of velmor-run: the options, file names where a
//       value is a file, the containers for --type, the encodings for
//       --encoding and the types for --input-type
//
// Built and run in the build tree only; the files it writes are installed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "option_table.h"
#include "scan.h"
#include "velmor_audio_file.h"

namespace {

using vrun::OptionSpec;

// Text as roff takes it in running text: backslashes and minus signs
// escaped (a plain '-' is a hyphen, which may break a line or print as
// U+2010), and a line that would start with a control character guarded.
std::string roff(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// A value such as NAME=FILE in italics, its punctuation in roman.
std::string value_in_roff(const std::string &value) {
    std::string out = "\\fI";
    for (char c : value) {
        if (c == '=' || c == ':' || c == '[' || c == ']' || c == '@')
            out += std::string("\\fR") + c + "\\fI";
        else
            out += roff(std::string(1, c));
    }
    return out + "\\fR";
}

std::string synopsis() {
    std::string out = ".SY velmor-run\n.RI [ options ]\n.I SCRIPT.js\n.RI [ ARG .\\|.\\|.]\n.YS\n";
    for (const OptionSpec &o : vrun::option_table())
        if (o.in_usage)
            out += std::string(".SY velmor-run\n.RI [ options ]\n.B \\-") + o.letter + "\n.I " +
                   roff(o.value) + "\n.RI [ ARG .\\|.\\|.]\n.YS\n";
    return out;
}

// Each option as a tagged paragraph, in the table's order, then the rules
// of the command line that --help gives after them.
std::string options() {
    std::string out;
    for (const OptionSpec &o : vrun::option_table()) {
        out += ".TP\n";
        if (o.letter) out += std::string("\\fB\\-") + o.letter + "\\fR";
        if (o.letter && o.name) out += ", ";
        if (o.name) out += std::string("\\fB\\-\\-") + roff(o.name) + "\\fR";
        if (o.value) out += " " + value_in_roff(o.value);
        out += "\n" + roff(o.help) + "\n";
    }
    for (const std::string &rule : vrun::help_rules()) out += ".PP\n" + roff(rule) + "\n";
    return out;
}

bool manual(const std::string &template_path, std::ostream &out) {
    std::ifstream in(template_path);
    if (!in) {
        std::cerr << "velmor-run-generate: cannot read " << template_path << "\n";
        return false;
    }
    int parts = 0;
    for (std::string line; std::getline(in, line);) {
        if (line == ".\\\" generated: synopsis") {
            out << synopsis();
            ++parts;
        } else if (line == ".\\\" generated: options") {
            out << options();
            ++parts;
        } else {
            out << line << "\n";
        }
    }
    if (parts == 2) return true;
    std::cerr << "velmor-run-generate: " << template_path
              << " must hold the lines '.\\\" generated: synopsis' and '.\\\" generated: options'\n";
    return false;
}

std::string joined(const std::vector<std::string> &list, const char *between) {
    std::string out;
    for (const std::string &w : list) out += (out.empty() ? "" : between) + w;
    return out;
}

// Words for bash, one space apart.
std::string words(const std::vector<std::string> &list) { return joined(list, " "); }

// Spellings as one of bash's case patterns: "-b|--buffer".
std::string pattern(const std::vector<std::string> &list) { return joined(list, "|"); }

// What completes an option's value.
enum class Value {
    None,      // nothing: a number, a size, a name of the user's choosing
    File,      // a file name
    NewName,   // NAME=FILE of a buffer the option makes: a file after "NAME="
    NameFile,  // NAME=FILE of a buffer given before: its name, then a file
    Name,      // NAME...: the name of a buffer given before
    Type,      // a container of the write table
    ReadType,  // a type of file without a header, to read
    Encoding,  // an encoding of the write table
};

Value value_of(const OptionSpec &o) {
    const std::string v = o.value;
    const bool makes = o.take == &vrun::Scan::take_buffer || o.take == &vrun::Scan::take_new;
    // The steps that take the name of a buffer made before (--client-name's
    // NAME is a JACK client's).
    const bool plays = o.take == &vrun::Scan::take_play || o.take == &vrun::Scan::take_record;
    if (v == "FILE" || v == "PATH") return Value::File;
    if (o.take == &vrun::Scan::take_input_type) return Value::ReadType;
    if (v == "TYPE") return Value::Type;
    if (v == "ENC") return Value::Encoding;
    if (v == "NAME=FILE") return makes ? Value::NewName : Value::NameFile;
    if (plays) return Value::Name;
    return Value::None;
}

// The options whose value completes so, as one of bash's case patterns:
// "-w|--write|--plot".
std::string patterns(Value kind) {
    std::vector<std::string> spellings;
    for (const OptionSpec &o : vrun::option_table()) {
        if (!o.value || value_of(o) != kind) continue;
        if (o.letter) spellings.push_back(std::string("-") + o.letter);
        if (o.name) spellings.push_back(std::string("--") + o.name);
    }
    // A pattern that matches no word, for a kind that no option has.
    return spellings.empty() ? "--\\ none" : pattern(spellings);
}

// The spellings of the options that make buffers, as a case pattern.
std::string makers() {
    std::vector<std::string> spellings;
    for (const OptionSpec &o : vrun::option_table()) {
        if (o.take != &vrun::Scan::take_buffer && o.take != &vrun::Scan::take_new) continue;
        if (o.letter) spellings.push_back(std::string("-") + o.letter);
        if (o.name) spellings.push_back(std::string("--") + o.name);
    }
    return pattern(spellings);
}

// The spellings of --each, which names the buffer of every input, and its
// form with the value in the word.
std::string each_forms(bool joined_value) {
    std::vector<std::string> spellings;
    for (const OptionSpec &o : vrun::option_table()) {
        if (o.take != &vrun::Scan::take_each) continue;
        if (joined_value) {
            if (o.name) spellings.push_back(std::string("--") + o.name + "=*");
            continue;
        }
        if (o.letter) spellings.push_back(std::string("-") + o.letter);
        if (o.name) spellings.push_back(std::string("--") + o.name);
    }
    return pattern(spellings);
}

// The spellings of the options, all of them and those that take a value,
// the forms of the options that make buffers with the value in the word,
// and the values of the types and encodings.
struct CompletionWords {
    std::vector<std::string> all, with_value, containers, encodings, read_types, maker_forms;
};

CompletionWords completion_words() {
    CompletionWords w;
    for (const OptionSpec &o : vrun::option_table()) {
        if (o.name) w.all.push_back(std::string("--") + o.name);
        if (o.letter) w.all.push_back(std::string("-") + o.letter);
        if (!o.value) continue;
        if (o.name) w.with_value.push_back(std::string("--") + o.name);
        if (o.letter) w.with_value.push_back(std::string("-") + o.letter);
        if (o.name && (o.take == &vrun::Scan::take_buffer || o.take == &vrun::Scan::take_new))
            w.maker_forms.push_back(std::string("--") + o.name + "=*");
    }
    for (const vhost::WriteContainer &c : vhost::write_containers()) w.containers.push_back(c.name);
    for (const vhost::WriteEncoding &e : vhost::write_encodings()) w.encodings.push_back(e.name);
    for (const vhost::ReadType &t : vhost::read_types()) w.read_types.push_back(t.name);
    return w;
}

// The completion's head and _velmor_run_buffers, which lists the names of
// the buffers that the words before the cursor make.
void completion_buffers(std::ostream &s, const CompletionWords &w) {
    s << "# bash completion for velmor-run                           -*- shell-script -*-\n"
         "# Made from velmor-run's option table by velmor-run-generate when the\n"
         "# runner is built: edit the table, not this file.\n"
         "\n"
         "# The names of the buffers that the words before the cursor make.\n"
         "_velmor_run_buffers()\n"
         "{\n"
         "    local i made\n"
         "    for ((i = 1; i < cword; i++)); do\n"
         "        case ${words[i]} in\n"
         "            " << makers() << ") made=${words[i + 1]} ;;\n"
         "            " << pattern(w.maker_forms) << ") made=${words[i]#*=} ;;\n"
         "            " << each_forms(false) << ") made=${words[i + 1]}= ;;\n"
         "            " << each_forms(true) << ") made=${words[i]#*=}= ;;\n"
         "            *) continue ;;\n"
         "        esac\n"
         "        [[ $made == ?*=* ]] && printf '%s\\n' \"${made%%=*}\"\n"
         "    done\n"
         "}\n"
         "\n";
}

// The start of _velmor_run: what completes the value of the option before
// the cursor.
void completion_values(std::ostream &s, const CompletionWords &w) {
    s << "_velmor_run()\n"
         "{\n"
         "    local cur prev words cword split\n"
         "    _init_completion -s || return\n"
         "\n"
         "    case $prev in\n"
         "        " << patterns(Value::NewName) << "|" << patterns(Value::NameFile) << ")\n"
         "            # NAME=FILE: a file name once NAME= is typed, which bash puts\n"
         "            # after the '=' when '=' breaks words, else in place of it all.\n"
         "            if [[ $cur == *=* ]]; then\n"
         "                local name=${cur%%=*}=\n"
         "                cur=${cur#*=}\n"
         "                _filedir\n"
         "                [[ $COMP_WORDBREAKS == *=* ]] || COMPREPLY=(\"${COMPREPLY[@]/#/$name}\")\n"
         "                return\n"
         "            fi\n"
         "            case $prev in\n"
         "                " << patterns(Value::NameFile) << ")\n"
         "                    COMPREPLY=($(compgen -S = -W \"$(_velmor_run_buffers)\" -- \"$cur\"))\n"
         "                    compopt -o nospace 2>/dev/null\n"
         "                    ;;\n"
         "            esac\n"
         "            return\n"
         "            ;;\n"
         "        " << patterns(Value::Name) << ")\n"
         "            COMPREPLY=($(compgen -W \"$(_velmor_run_buffers)\" -- \"$cur\"))\n"
         "            return\n"
         "            ;;\n"
         "        " << patterns(Value::File) << ")\n"
         "            _filedir\n"
         "            return\n"
         "            ;;\n"
         "        " << patterns(Value::Type) << ")\n"
         "            COMPREPLY=($(compgen -W '" << words(w.containers) << "' -- \"$cur\"))\n"
         "            return\n"
         "            ;;\n"
         "        " << patterns(Value::Encoding) << ")\n"
         "            COMPREPLY=($(compgen -W '" << words(w.encodings) << "' -- \"$cur\"))\n"
         "            return\n"
         "            ;;\n"
         "        " << patterns(Value::ReadType) << ")\n"
         "            COMPREPLY=($(compgen -W '" << words(w.read_types) << "' -- \"$cur\"))\n"
         "            return\n"
         "            ;;\n"
         "        " << patterns(Value::None) << ")\n"
         "            return\n"
         "            ;;\n"
         "    esac\n";
}

// The rest of _velmor_run: the script's arguments, else options, else the
// script.
void completion_rest(std::ostream &s, const CompletionWords &w) {
    s << "    $split && return\n"
         "\n"
         "    # Options stand before the script's first argument; from that\n"
         "    # argument, or from \"--\", every word is the script's.\n"
         "    local i script=\n"
         "    for ((i = 1; i < cword; i++)); do\n"
         "        case ${words[i]} in\n"
         "            --)\n"
         "                _filedir\n"
         "                return\n"
         "                ;;\n"
         "            " << pattern(w.with_value) << ")\n"
         "                [[ ${words[i]} == -e ]] && script=-e\n"
         "                ((i++))\n"
         "                ;;\n"
         "            -*) ;;\n"
         "            *)\n"
         "                if [[ $script ]]; then\n"
         "                    _filedir\n"
         "                    return\n"
         "                fi\n"
         "                script=${words[i]}\n"
         "                ;;\n"
         "        esac\n"
         "    done\n"
         "\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W '" << words(w.all) << "' -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    # The script (its first argument once it is given).\n"
         "    if [[ $script ]]; then _filedir; else _filedir js; fi\n"
         "} &&\n"
         "    complete -F _velmor_run velmor-run\n"
         "\n"
         "# ex: filetype=sh\n";
}

// Completion of velmor-run, through bash-completion's helpers (it is
// loaded by bash-completion, from where that looks for completions).
std::string bash_completion() {
    const CompletionWords w = completion_words();
    std::ostringstream s;
    completion_buffers(s, w);
    completion_values(s, w);
    completion_rest(s, w);
    return s.str();
}

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (out) return true;
    std::cerr << "velmor-run-generate: cannot write " << path << "\n";
    std::remove(path.c_str());
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "man") {
        std::ostringstream page;
        return manual(args[1], page) && write_file(args[2], page.str()) ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "bash-completion")
        return write_file(args[1], bash_completion()) ? 0 : 1;
    std::cerr << "usage: velmor-run-generate man TEMPLATE OUT\n"
                 "       velmor-run-generate bash-completion OUT\n";
    return 2;
}
