// What the build makes from the option table besides --help: the manual
// pages, as man renders them, and bash's completion, as bash runs it.
#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "option_table.h"
#include "runner_fixture.h"
#include "velmor_audio_file.h"

namespace runner_test {
namespace {

using test_support::ProcessOptions;
using test_support::run_process;

const fs::path kPages[] = {MAN_DIR "/man1/velmor-run.1", MAN_DIR "/man7/velmor-run-script.7"};

std::string file_text(const fs::path &file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The page as man shows it on a terminal 80 columns wide, as plain text.
Result rendered(const fs::path &page) {
    return run_process("/usr/bin/man", {"--warnings=w", "-l", page.string()},
                       ProcessOptions{"", "", true, {"MANWIDTH=80"}});
}

// Runs of blanks as one space, and words that man hyphenated at the end of
// a line joined again, so that text compares however it was filled.
std::string squeezed(const std::string &text) {
    const std::string joined = std::regex_replace(text, std::regex("\u2010\n *"), "");
    std::string out;
    for (char c : joined) {
        const bool blank = c == ' ' || c == '\n';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// Every page renders with no warning from groff, all of them switched on,
// either through man or alone.
TEST_F(Runner, ManualPagesRenderWithoutWarnings) {
    for (const fs::path &page : kPages) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(fs::is_regular_file(page));
        Result man = rendered(page);
        EXPECT_EQ(man.status, 0);
        EXPECT_EQ(man.err, "");
        EXPECT_GT(man.out.size(), 4000u);
        Result groff = run_process("/usr/bin/groff", {"-ww", "-man", "-Tutf8", "-z", page.string()},
                                   ProcessOptions{"", "", true});
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "");
    }
}

// velmor-run(1) lists every option of the table, spelled as --help spells
// it and with its help, and the rules of the command line after them; names
// the containers' extensions as the write table has them; and has the
// sections a reader looks for.
TEST_F(Runner, TheManualListsEveryOption) {
    Result man = rendered(kPages[0]);
    ASSERT_EQ(man.status, 0) << man.err;
    const std::string text = squeezed(man.out);
    for (const vrun::OptionSpec &o : vrun::option_table()) {
        std::string spelt = o.letter ? std::string("-") + o.letter : "";
        if (o.letter && o.name) spelt += ", ";
        if (o.name) spelt += std::string("--") + o.name;
        if (o.value) spelt += std::string(" ") + o.value;
        SCOPED_TRACE(spelt);
        EXPECT_NE(text.find(" " + spelt + " " + squeezed(o.help) + " "), std::string::npos);
    }
    for (const std::string &rule : vrun::help_rules())
        EXPECT_NE(text.find(squeezed(rule)), std::string::npos) << rule;
    // The extensions of the containers, as the write table has them.
    std::string extensions;
    for (const vhost::WriteContainer &c : vhost::write_containers()) {
        extensions += extensions.empty() ? "(" : ", ";
        for (size_t i = 0; i < c.extensions.size(); ++i)
            extensions += (i ? "/" : "") + c.extensions[i];
    }
    EXPECT_NE(text.find("The container comes from the file's extension " + extensions + ")"),
              std::string::npos)
        << extensions;
    for (const char *section :
         {"\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n", "\nBUFFERS AND FILES\n",
          "\nTHE SCRIPT'S GLOBALS\n", "\nTIMERS AND LIVE PLAYBACK\n", "\nEXIT STATUS\n",
          "\nSIGNALS\n", "\nENVIRONMENT\n", "\nFILES\n", "\nEXAMPLES\n", "\nSEE ALSO\n"})
        EXPECT_NE(man.out.find(section), std::string::npos) << section;
    EXPECT_NE(text.find(" velmor-run [options] SCRIPT.js [ARG...] velmor-run [options] -e CODE "
                        "[ARG...] "),
              std::string::npos);
}

// The commands of velmor-run(1)'s EXAMPLES run as they are written, from a
// shell with the runner on PATH and ex naming the examples folder.  The
// live example needs a JACK server: LiveRunner.TheReadmeLiveExample runs its
// commands against one of its own.
TEST_F(Runner, TheManualsExamplesRun) {
    const std::string source = file_text(kPages[0]);
    const size_t section = source.find("\n.SH EXAMPLES\n");
    ASSERT_NE(section, std::string::npos);
    const std::string examples = source.substr(section, source.find("\n.SH ", section + 1) - section);
    std::vector<std::string> blocks;
    for (size_t at = 0; (at = examples.find("\n.EX\n", at)) != std::string::npos;) {
        at += 5;
        std::string block = examples.substr(at, examples.find("\n.EE\n", at) - at);
        block = std::regex_replace(block, std::regex(R"(\\-)"), "-");
        block = std::regex_replace(block, std::regex(R"(\\e)"), "\\");
        if (block.find("--play") == std::string::npos) blocks.push_back(block);
    }
    ASSERT_EQ(blocks.size(), 5u);

    const Audio tone{2, 4800, 48000, 0, std::vector<float>(2 * 4800, 0.25f)};
    write_audio(path("in.wav"), tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_audio(path("in.flac"), tone, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    write_audio(path("in.aiff"), tone, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    fs::create_directory(path("in"));
    for (const char *name : {"in/a.wav", "in/b.wav"})
        write_audio(path(name), tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string bin = fs::path(VELMOR_RUN_BUILT).parent_path().string();
    for (const std::string &block : blocks) {
        SCOPED_TRACE(block);
        Result r = run_process("/bin/sh", {"-ec", block},
                               ProcessOptions{path("").string(), "", false,
                                              {"PATH=" + bin + ":/usr/bin:/bin",
                                               "ex=" + std::string(EXAMPLES_DIR)}});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("velmor-run:"), std::string::npos) << r.err;
    }
    for (const char *made : {"tone.wav", "loud.wav", "loud.png", "quiet.wav", "out.wav", "in.png",
                             "out.flac", "out/a.flac", "out/b.flac", "out/a.wav", "out/b.wav"})
        EXPECT_TRUE(fs::is_regular_file(path(made))) << made;
}

// --help ends by naming the pages.
TEST_F(Runner, HelpEndsByNamingTheManual) {
    Result r = run({"--help"});
    ASSERT_EQ(r.status, 0);
    const std::string end =
        "\nThe manual: velmor-run(1); the script's Buffer, globals and messages:\n"
        "velmor-run-script(7).\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
}

// The words bash gives a completion function for a command line typed up to
// its end: split at blanks, and at '=' and ':', which are words of their own.
std::vector<std::string> comp_words(const std::string &line) {
    std::vector<std::string> words{""};
    for (char c : line) {
        if (c == ' ') {
            if (!words.back().empty()) words.push_back("");
        } else if (c == '=' || c == ':') {
            if (!words.back().empty()) words.push_back("");
            words.back() = std::string(1, c);
            words.push_back("");
        } else {
            words.back() += c;
        }
    }
    // A line that ends in '=' completes the word after it only once typed.
    if (words.back().empty() && words.size() > 1 && line.back() != ' ') words.pop_back();
    return words;
}

// What the completion offers for the line, sorted, through bash-completion's
// own helpers as an interactive bash would load it; "<nospace>" among them
// when it asks bash to add no space after the word.
std::vector<std::string> completions(const fs::path &dir, const std::string &line) {
    const std::string script =
        ". /usr/share/bash-completion/bash_completion\n"
        ". \"$COMPLETION\"\n"
        "compopt() { [[ $* != *nospace* ]] || echo '<nospace>'; }\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=$LINE; COMP_POINT=${#LINE}\n"
        "_velmor_run velmor-run \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done\n";
    std::vector<std::string> args{"-c", script, "bash"};
    for (const std::string &w : comp_words(line)) args.push_back(w);
    Result r = run_process("/bin/bash", args,
                           ProcessOptions{dir.string(), "", false,
                                          {"COMPLETION=" COMPLETION_FILE, "LINE=" + line}});
    EXPECT_EQ(r.status, 0) << line << "\n" << r.err;
    EXPECT_EQ(r.err, "") << line;
    std::vector<std::string> offered;
    std::istringstream lines(r.out);
    for (std::string w; std::getline(lines, w);) offered.push_back(w);
    std::sort(offered.begin(), offered.end());
    return offered;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Options where an option may stand; file names where a value or the script
// is a file (the script's own .js files first); the names of the buffers the
// line makes where a value names one; the write table's containers
// for --type, encodings for --encoding and the types of --input-type; every word the script's from its
// first argument or "--" on.
TEST_F(Runner, BashCompletesFromTheOptionTable) {
    for (const char *name : {"in.wav", "tone.js", "notes.txt"}) write_text(name, "");
    fs::create_directory(path("sub"));
    const fs::path dir = path("");

    std::vector<std::string> types, encodings, all_options;
    for (const vhost::WriteContainer &c : vhost::write_containers()) types.push_back(c.name);
    for (const vhost::WriteEncoding &e : vhost::write_encodings()) encodings.push_back(e.name);
    std::vector<std::string> read_types;
    for (const vhost::ReadType &t : vhost::read_types()) read_types.push_back(t.name);
    for (const vrun::OptionSpec &o : vrun::option_table()) {
        if (o.name) all_options.push_back(std::string("--") + o.name);
        if (o.letter) all_options.push_back(std::string("-") + o.letter);
    }
    const std::vector<std::string> every_file{"in.wav", "notes.txt", "sub", "tone.js"};
    const std::vector<std::string> none{};
    struct {
        const char *line;
        std::vector<std::string> offered;
    } cases[] = {
        {"velmor-run --ty", {"--type"}},
        {"velmor-run --plot", {"--plot", "--plot-db", "--plot-size"}},
        {"velmor-run -", all_options},
        {"velmor-run --type ", types},
        {"velmor-run --type=f", {"flac"}},
        {"velmor-run --encoding pcm", {"pcm16", "pcm24", "pcm32", "pcm8"}},
        {"velmor-run --encoding ", encodings},
        {"velmor-run --input-type ", read_types},
        {"velmor-run --input-type v", {"vox", "vox6", "vox8"}},
        {"velmor-run -b sound=", every_file},
        {"velmor-run -b sound=i", {"in.wav"}},
        {"velmor-run --buffer=sound=n", {"notes.txt"}},
        {"velmor-run -w out=t", {"tone.js"}},
        {"velmor-run -b ", none},  // NAME is the user's
        {"velmor-run -b sound=in.wav -n b=1:10 -w ", {"b=", "sound=", "<nospace>"}},
        {"velmor-run -b sound=in.wav -n b=1:10 --plot s", {"sound=", "<nospace>"}},
        {"velmor-run --new=mono=1:10 --write ", {"mono=", "<nospace>"}},
        {"velmor-run --each sound -n b=1:10 -w ", {"b=", "sound=", "<nospace>"}},
        {"velmor-run --each=sound --plot ", {"sound=", "<nospace>"}},
        {"velmor-run -n tone=1:4800 -n heard=1:10 --play t", {"tone"}},
        {"velmor-run -n tone=1:4800 -n heard=1:10 --record ", {"heard", "tone"}},
        {"velmor-run -n tone=1:4800 --client-name ", none},
        {"velmor-run -n tone=1:4800 --connect ", none},
        {"velmor-run --preload ", every_file},
        {"velmor-run -n sound=", none},
        {"velmor-run --max-heap ", none},
        {"velmor-run ", {"sub", "tone.js"}},
        {"velmor-run -b sound=in.wav t", {"tone.js"}},
        {"velmor-run tone.js ", every_file},
        {"velmor-run tone.js --str", {"--strict"}},
        {"velmor-run tone.js 1 --str", none},
        {"velmor-run -e '' ", every_file},
        {"velmor-run -- ", every_file},
    };
    for (const auto &c : cases) EXPECT_EQ(completions(dir, c.line), sorted(c.offered)) << c.line;
}

}  // namespace
}  // namespace runner_test
