// A file written whole or not at all.  The content goes to a temporary file
// beside the target, which takes the target's place by a rename only once it
// is complete and on disk: a write that fails or is abandoned leaves no
// partial file, and an earlier file of the name as it was.  Every file the
// minimal host and its runner write (audio files, pictures) goes through it,
// so that what such a write promises is decided here alone.
#pragma once

#include <filesystem>
#include <string>

#include "velmor_host.h"

namespace vhost {

// Owns one temporary file from open until commit; destroyed before commit,
// it closes and removes the file.  Not copyable: one owner per file.
class VHOST_API SafeWrite {
public:
    // What can be known of target before anything is written: it is not a
    // directory, and the directory it lies in exists and takes new files.
    // On failure *why says which ("it is a directory", "no directory DIR",
    // "directory DIR: REASON").
    static bool check(const std::filesystem::path &target, std::string *why);

    SafeWrite() = default;
    SafeWrite(const SafeWrite &) = delete;
    SafeWrite &operator=(const SafeWrite &) = delete;
    ~SafeWrite();

    // Makes the temporary file beside target, with the mode target will
    // have: that of an existing file of the name (a private file stays
    // private), else the usual one for new files (0666 less the umask).
    bool open(const std::filesystem::path &target, std::string *why);
    // Makes a temporary file in the temporary directory ($TMPDIR, else
    // /tmp), readable by its owner alone, for content that goes elsewhere
    // once complete (standard output).  It has no target: it is never
    // committed, only removed.
    bool open_scratch(std::string *why);

    // The open temporary file, or -1.
    int fd() const { return fd_; }

    // Puts the temporary file in target's place: flushed to disk, closed,
    // renamed.  On failure the temporary file is removed and an earlier file
    // of target's name is as it was.
    bool commit(std::string *why);
    // Closes and removes the temporary file, if there is one.
    void discard();

private:
    bool make(const std::filesystem::path &pattern_beside, std::string *why);

    std::filesystem::path target_, temporary_;
    int fd_ = -1;
};

}  // namespace vhost
