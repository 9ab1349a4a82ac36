// The placeholders of output patterns (output_names.h).
#include "output_names.h"

#include <filesystem>

namespace vrun {

// Both public functions run the same parser, so a pattern that passes the check is split the same
// way when names are made from it. The parser hands runs of plain text and recognised placeholders
// to a callback in pattern order. The check passes a callback that does nothing and keeps only the
// verdict; name making appends the text, or the matching piece of the input's path.
const char kOutputPlaceholders[] = "{name}, {stem}, {ext} or {dir}";

namespace {

enum class Part { Name, Stem, Ext, Dir, None };

Part part_named(const std::string &word) {
    if (word == "name") return Part::Name;
    if (word == "stem") return Part::Stem;
    if (word == "ext") return Part::Ext;
    if (word == "dir") return Part::Dir;
    return Part::None;
}

// Only the last extension is split off: a/x.tar.gz gives the stem x.tar and the extension .gz. The
// folder comes without a trailing slash, so a pattern supplies its own.
std::string part_of(Part part, const std::string &input) {
    const std::filesystem::path path(input), file = path.filename();
    switch (part) {
        case Part::Name:
            return file.string();
        case Part::Stem:
            return file.stem().string();
        case Part::Ext:
            return file.extension().string();
        case Part::Dir:
            return path.has_parent_path() ? path.parent_path().string() : ".";
        case Part::None:
            break;
    }
    return "";
}

// Walks pattern, giving each run of plain text and each placeholder to
// `take`; false, with *why, at the first brace that opens no placeholder.
template <typename Take>
bool walk(const std::string &pattern, Take take, std::string *why) {
    for (size_t at = 0; at < pattern.size();) {
        const size_t open = pattern.find('{', at);
        // With no brace left, open is npos and the count runs past the end; substr clamps it, so
        // the rest of the pattern is taken. The text may be empty.
        take(pattern.substr(at, open - at), Part::None);
        if (open == std::string::npos) break;
        if (open + 1 < pattern.size() && pattern[open + 1] == '{') {
            take("{", Part::None);
            at = open + 2;
            continue;
        }
        const size_t close = pattern.find('}', open);
        if (close == std::string::npos) {
            if (why) *why = "a { that no } closes (a brace is written {{)";
            return false;
        }
        const std::string word = pattern.substr(open + 1, close - open - 1);
        const Part part = part_named(word);
        if (part == Part::None) {
            if (why)
                *why = "unknown placeholder {" + word + "} (the placeholders are " +
                       kOutputPlaceholders + "; a brace is written {{)";
            return false;
        }
        take("", part);
        at = close + 1;
    }
    return true;
}

}  // namespace

bool check_output_pattern(const std::string &pattern, std::string *why) {
    return walk(pattern, [](const std::string &, Part) {}, why);
}

std::string output_name(const std::string &pattern, const std::string &input) {
    std::string name;
    // The verdict is dropped: a pattern that was not checked first would give only the part before
    // its bad brace.
    walk(pattern,
         [&](const std::string &text, Part part) {
             name += part == Part::None ? text : part_of(part, input);
         },
         nullptr);
    return name;
}

}  // namespace vrun
