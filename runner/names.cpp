// The history of buffer names in a run, and the notes of names that never
// had a buffer, with the names that did, closest first.
#include "names.h"

#include <algorithm>
#include <cctype>
#include <tuple>

#include "velmor_host.h"

namespace vrun {
namespace {

// Bytes go through unsigned char because std::tolower is undefined for a negative value other than
// EOF, which a plain char above 127 can be.
std::string lower(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Levenshtein distance, by bytes.
size_t edit_distance(const std::string &a, const std::string &b) {
    // One row stands in for the whole table: after pass i, row[j] is the distance from the first i
    // bytes of a to the first j of b. It starts as j insertions from an empty a.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous pass's row[j - 1], which the inner loop has overwritten by the time a
        // substitution needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

// The host is handed a bare this, so the destructor must take the listener away before the sets
// are gone.
NameHistory::NameHistory() { vhost::set_reference_listener(reference_made, this); }
NameHistory::~NameHistory() { vhost::set_reference_listener(nullptr, nullptr); }

void NameHistory::reference_made(const char *name, bool bound, void *data) {
    auto *history = static_cast<NameHistory *>(data);
    (bound ? history->had_ : history->referenced_unbound_).insert(name);
}

void NameHistory::buffer_made(const std::string &name) { had_.insert(name); }

void NameHistory::clear() {
    referenced_unbound_.clear();
    had_.clear();
}

// had_ is consulted here and not on insertion, so a name referenced before its buffer was made
// drops out once buffer_made records it.
std::vector<std::string> NameHistory::never_had() const {
    std::vector<std::string> names;
    for (const std::string &name : referenced_unbound_)
        if (!had_.count(name)) names.push_back(name);
    return names;
}

std::vector<std::string> NameHistory::had() const { return {had_.begin(), had_.end()}; }

std::string never_had_note(const std::string &name, const std::vector<std::string> &had) {
    std::string text = "no buffer named \"" + name + "\" existed (";
    if (had.empty()) return text + "no buffers)";
    const std::string folded = lower(name);
    using Ranked = std::tuple<bool, size_t, std::string>;  // other letters, distance, name
    // Tuples compare left to right and false sorts before true. For "Sound", "sound" gives (false,
    // 0) and "drums" gives (true, 4), so "sound" leads; equal distances fall back to the name.
    std::vector<Ranked> ranked;
    for (const std::string &each : had) {
        std::string other = lower(each);
        ranked.emplace_back(other != folded, edit_distance(folded, other), each);
    }
    std::sort(ranked.begin(), ranked.end());
    text += "buffers: ";
    const size_t shown = std::min(ranked.size(), kNamesShown);
    for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + std::get<2>(ranked[i]);
    if (ranked.size() > shown) text += " and " + std::to_string(ranked.size() - shown) + " more";
    return text + ")";
}

}  // namespace vrun
