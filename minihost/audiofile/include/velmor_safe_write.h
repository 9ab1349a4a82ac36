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
// writing, and one that a rename can replace: not a mount point (a file
// bind-mounted there), not another user's file in a sticky directory.
//
// A write of several files that must all be replaced or none opens, writes
// and finishes each (complete and on disk), and only then places them one
// after another: a failure before the first place leaves every earlier file
// as it was.
//
// Every temporary file of the process is also listed where a signal handler
// can reach it: remove_pending() removes them all, so that a process ended
// by a signal leaves none behind.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // The file that target names: target itself, or where its chain of
    // symbolic links ends (a file that need not exist yet).  A link that
    // the system would not follow (a loop, another user's link in a sticky
    // directory) is refused with the system's reason.
    static bool named_file(const std::filesystem::path &target, std::filesystem::path *file,
                           std::string *why);
    // What can be known of target before anything is written: the file it
    // names (through symbolic links) is not a directory nor any other kind
    // of file than a regular one, the user may write it if it exists, a
    // rename can replace it, and the directory it lies in exists and takes
    // new files.  On failure *why says which ("it is a directory", "it is
    // not a regular file", "it is a mount point, which cannot be replaced",
    // "another user's file in the sticky directory DIR cannot be replaced",
    // "no directory DIR", "directory DIR: REASON", or the system's reason,
    // such as "Permission denied" for a read-only file).
    static bool check(const std::filesystem::path &target, std::string *why);
    // check, then the file system asked: the temporary file is made where
    // open would make it and removed at once, so that what only the file
    // system knows (no free inodes, a directory that takes no new files,
    // such as one under /sys) refuses the target now rather than after the
    // work that would fill it.  On failure *why is check's, or "cannot make
    // a temporary file: REASON".
    static bool probe(const std::filesystem::path &target, std::string *why);
    // Whether the temporary directory ($TMPDIR, else /tmp) takes scratch
    // files, asked as probe asks; on failure *why is "temporary directory
    // DIR: REASON".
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
    // too, where this process may give them (root: always).  Its name is the
    // file's, hidden (".NAME.XXXXXX"), with NAME cut short where the whole
    // would pass the longest name the directory takes.
    bool open(const std::filesystem::path &target, std::string *why);
    // Makes a temporary file in the temporary directory ($TMPDIR, else
    // /tmp), readable by its owner alone, for content that goes elsewhere
    // once complete.  It has no target: it is never committed, only
    // removed.
    bool open_scratch(std::string *why);
    // open_scratch for content that goes to the open stream `stream` (standard
    // output) once complete: placing it copies the whole file there.
    bool open_for_stream(int stream, std::string *why);

    // The open temporary file, or -1.
    int fd() const { return fd_; }
    // Writes all of data at offset in the temporary file, through short
    // writes and interruptions; false, with errno set, when the system
    // refuses.  For a file that is to take a target's name, what is written
    // is handed to the disk each kWritebackChunk bytes, without waiting for
    // it, so that finish finds little left to wait for.
    bool write_at(const void *data, size_t size, int64_t offset);
    static constexpr int64_t kWritebackChunk = 8 << 20;

    // The temporary file complete: flushed to disk and closed (one for a
    // stream stays open, to be copied).  On failure the temporary file is
    // removed.
    bool finish(std::string *why);
    // Puts the finished file in target's place by a rename, then syncs the
    // directory, so that the new name is on disk too; or copies the file to
    // its stream.  Then the temporary file is gone.  On failure the temporary
    // file is removed and an earlier file of target's name is as it was, but
    // for one case that *why tells: the rename done and the directory's sync
    // refused by the disk.
    bool place(std::string *why);
    // finish, then place.
    bool commit(std::string *why);
    // Whether the file is finished and waits to be placed.
    bool finished() const { return finished_; }
    // Closes and removes the temporary file, if there is one.
    void discard();

private:
    bool make(const std::filesystem::path &pattern_beside, std::string *why);

    std::filesystem::path target_, temporary_;
    int fd_ = -1;
    int stream_ = -1;  // for open_for_stream: where the content goes
    int slot_ = -1;    // the temporary file's entry in the table of pending files
    int error_ = 0;    // why the temporary file could not be made (errno)
    bool finished_ = false;
    int64_t written_to_ = 0;  // the end of the furthest write_at
    int64_t handed_ = 0;      // where the data handed to the disk ends
};

}  // namespace vhost
