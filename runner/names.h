// The buffer names that a run's scripts made a Buffer for and that no buffer
// had at any time during the run: a misspelt name gives -1 and 0 everywhere
// without a word from the module, since a name may come to exist later, so
// the runner says so once the script has ended.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace vrun {

// The names of a run: those that buffer references were made for while no
// buffer had them, told by the host as each reference is made, and those
// that the buffers made for the run had.  It listens from its making to its
// end; one at a time.
class NameHistory {
  public:
    NameHistory();
    ~NameHistory();
    NameHistory(const NameHistory &) = delete;
    NameHistory &operator=(const NameHistory &) = delete;

    void buffer_made(const std::string &name);
    // Forgets every name, for a run that starts again (--each).
    void clear();
    // Sorted: the names references were made for that no buffer had at any
    // time so far, and the names that buffers had.
    std::vector<std::string> never_had() const;
    std::vector<std::string> had() const;

  private:
    static void reference_made(const char *name, bool bound, void *data);
    std::set<std::string> referenced_unbound_;
    std::set<std::string> had_;
};

// The note for one such name: 'no buffer named "Sound" existed (buffers:
// sound)'.  The parenthesis lists the names that buffers had, closest to
// name first (the same letters in another case, then by edit distance), at
// most kNamesShown of them and a count of the rest.
std::string never_had_note(const std::string &name, const std::vector<std::string> &had);

constexpr size_t kNamesShown = 4;
// At most this many names get a note of their own; the rest are counted.
constexpr size_t kNeverHadNotes = 10;

}  // namespace vrun
