// The buffer names that a run's scripts made a Buffer for and that no buffer
// had at any time during the run: a misspelt name gives -1 and 0 everywhere
// without a word from the module, since a name may come to exist later, so
// the runner says so once the script has ended.
#pragma once

#include <string>
#include <vector>

namespace vrun {

// The note for one such name: 'no buffer named "Sound" existed (buffers:
// sound)'.  The parenthesis lists the names that buffers had, closest to
// name first (the same letters in another case, then by edit distance), at
// most kNamesShown of them and a count of the rest.
std::string never_had_note(const std::string &name, const std::vector<std::string> &had);

constexpr size_t kNamesShown = 4;
// At most this many names get a note of their own; the rest are counted.
constexpr size_t kNeverHadNotes = 10;

}  // namespace vrun
