// A file written whole or not at all.  The content goes to a temporary file
// beside the target, which takes the target's place by a rename only once it
// is complete and on disk: a write that fails or is abandoned leaves no
// partial file, and an earlier file of the name as it was.  Every file the
// minimal host and its runner write (audio files, pictures) goes through it,
// so that what such a write promises is decided here alone.
//
// Which file a target names: a symbolic link is followed to the file it
// names (which need not exist yet), and that file is replaced, its
// temporary file beside it; the link stays.  A target with other hard links
// is replaced as the one name it is: the other names keep the earlier data.
// A target that exists must be a regular file that the user may open for
// writing.
//
// Every temporary file of the process is also listed where a signal handler
// can reach it: remove_pending() removes them all, so that a process ended
// by a signal leaves none behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "velmor_host.h"

namespace vhost {

// Writes all of data to fd, through short writes and interruptions; false,
// with errno set, when the system refuses.
VHOST_API bool write_all(int fd, const void *data, size_t size);

// Owns one temporary file from open until commit; destroyed before commit,
// it closes and removes the file.  Not copyable: one owner per file.
class VHOST_API SafeWrite {
public:
    // At most this many temporary files are open at once in a process.
    static constexpr int kMaxPending = 64;

    // What can be known of target before anything is written: the file it
    // names (through symbolic links) is not a directory nor any other kind
    // of file than a regular one, the user may write it if it exists, and
    // the directory it lies in exists and takes new files.  On failure *why
    // says which ("it is a directory", "it is not a regular file", "no
    // directory DIR", "directory DIR: REASON", or the system's reason, such
    // as "Permission denied" for a read-only file).
    static bool check(const std::filesystem::path &target, std::string *why);
    // Whether the temporary directory ($TMPDIR, else /tmp) takes scratch
    // files; on failure *why is "temporary directory DIR: REASON".
    static bool check_scratch(std::string *why);
    // Removes every temporary file that is open now in this process, leaving
    // each SafeWrite as it is (a later commit fails).  Async-signal-safe: it
    // walks a fixed table and calls unlink alone.  A temporary file that is
    // being made while it runs on another thread is waited for (briefly) and
    // removed too.
    static void remove_pending() noexcept;

    SafeWrite() = default;
    SafeWrite(const SafeWrite &) = delete;
    SafeWrite &operator=(const SafeWrite &) = delete;
    ~SafeWrite();

    // Checks target (as check does), then makes the temporary file beside
    // the file it names, with the mode that file will have: that of the
    // existing file (a private file stays private), else the usual one for
    // new files (0666 less the umask); an existing file's owner and group
    // too, where this process may give them (root: always).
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
    int slot_ = -1;  // the temporary file's entry in the table of pending files
};

}  // namespace vhost
