// The program's own small files (settings, MIDI assignments, presets): read
// without ever blocking on something that is not a file, and changed so that
// several running copies of the program never lose each other's work.
// Standard library and POSIX only; GUI thread or a command-line tool.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <sys/types.h>

namespace obrelle {

struct FileRead {
    enum class Status { read, missing, failed };
    Status status = Status::missing;
    std::string bytes;   // the whole file, when read
    std::string reason;  // why it failed, for the user: "Permission denied", "it is a folder", ...
    bool notAFile = false;  // it failed because a folder, pipe, device or socket is there
    // The file's owner and permissions, when read.
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;

    bool read() const { return status == Status::read; }
    bool missing() const { return status == Status::missing; }
};

constexpr std::size_t kAnySize = static_cast<std::size_t>(-1);

// Opens `path` without blocking (O_NONBLOCK: a named pipe or a device in its
// place must not hang the program), makes sure with fstat that it is a
// regular file, and only then reads it whole. Missing means nothing at all
// is there; a link to nothing, a folder, a pipe, a device, a file this user
// may not read, or one larger than `largest` bytes is a failure with its
// reason.
FileRead readRegularFile(const std::string& path, std::size_t largest = kAnySize);

// Why a file of this type is no place for our data ("it is a named pipe",
// ...), or "" for a regular file.
std::string notRegularReason(mode_t mode);

// Puts the finished file `temp`, written beside `target`, in its place: it is
// flushed to disk (fsync), renamed to `target`, but only over a regular file
// (or a link to one) or nothing (a device, a pipe, a socket or a folder named
// as the target is refused, checked at this very moment), and the rename is
// made to last. The one way a file written beside is put in place: every
// save (updateFile) ends here, and so does a render. On failure says why in
// `error` and leaves both as they are.
bool putInPlace(const std::string& temp, const std::string& target, std::string& error);

// What a merge decides.
enum class MergeResult { write, leave, fail };

struct FileUpdateRules {
    bool makeFolder = false;       // the file's folder (and its parents) is made when missing
    bool keepReadOnly = false;     // an existing file this user may not write is refused, not replaced
    std::size_t largest = kAnySize;
};

// The one way the program changes a file it shares with other running copies
// of itself:
//   1. an advisory lock (flock) on "<file>.lock" beside it, since the file
//      itself is replaced: another copy saving the same file waits;
//   2. the file read again as it is now;
//   3. `merge` puts this copy's change into that content (MergeResult::write,
//      with the new bytes in `content`), finds nothing to do (leave), or
//      refuses (fail, with `error` set);
//   4. the new bytes go to a new file beside the old one, which is flushed
//      to disk (fsync) and renamed over it as putInPlace does; an old file
//      that was read keeps its permissions, and its owner where allowed;
//   5. the lock file is removed and the lock let go.
// A link is followed: the file it names is replaced and the link kept. On any
// failure the old file is left as it was, no temporary file remains, and
// `error` says why.
using FileMerge = std::function<MergeResult(const FileRead& now, std::string& content, std::string& error)>;
bool updateFile(const std::string& path, const FileUpdateRules& rules, const FileMerge& merge, std::string& error);

// Replaces the file at `path` with `content` whole or not at all, making its
// folder first; under the same lock as updateFile.
bool replaceFile(const std::string& path, const std::string& content, std::string& error);

} // namespace obrelle
