#include "system/SharedFile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrelle {

namespace {

// How long a save waits for another copy of the program to finish saving the
// same file. A save takes milliseconds; only a copy stopped in the middle
// (a debugger, SIGSTOP) holds the lock longer.
constexpr auto kLockPatience = std::chrono::seconds(10);

std::string describeErrno(const std::string& what, int errorNumber)
{
    return what + ": " + std::strerror(errorNumber);
}

std::string sizeText(std::size_t bytes)
{
    if (bytes % (std::size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The file a path finally names, so that saving through a symbolic link
// replaces the file it points at and keeps the link.
std::string resolvedPath(const std::string& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : path;
}

std::string folderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// An advisory lock on "<file>.lock", held while one copy of the program reads,
// merges and replaces the file. The lock file is removed before the lock is
// let go; a copy that was waiting on it then finds the name gone (or given to
// a newer lock file) and starts again, so two copies never both hold a lock.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock()
    {
        if (fd_ >= 0) {
            ::unlink(path_.c_str());
            ::close(fd_);
        }
    }

    // False only when another copy held the lock for longer than it ever
    // should. A lock file that cannot be made at all (a folder this user may
    // not write) is no lock: the save itself then fails at its own step, with
    // its own reason.
    bool take(const std::string& path, std::string& error)
    {
        const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
        for (;;) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0)
                return true;
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EINTR)
                    continue;
                if (errno != EWOULDBLOCK) {  // no locks on this file system
                    ::close(fd);
                    return true;
                }
                if (std::chrono::steady_clock::now() > giveUp) {
                    ::close(fd);
                    error = "another Obrelle has been saving " + path.substr(0, path.size() - 5)
                          + " for over ten seconds; try again";
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev
                && held.st_ino == named.st_ino) {
                fd_ = fd;
                path_ = path;
                return true;
            }
            ::close(fd);
        }
    }

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace

std::string notRegularReason(mode_t mode)
{
    if (S_ISREG(mode))
        return "";
    if (S_ISDIR(mode))
        return "it is a folder, not a file";
    if (S_ISFIFO(mode))
        return "it is a named pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a file";
    return "it is not a regular file";
}

FileRead readRegularFile(const std::string& path, std::size_t largest)
{
    FileRead result;
    result.status = FileRead::Status::failed;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int errorNumber = errno;
        struct stat info {};
        if (errorNumber == ENOENT && ::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
            result.status = FileRead::Status::missing;
        } else if (errorNumber == ENOENT) {
            result.reason = "it is a link to nothing";
        } else if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            result.reason = notRegularReason(info.st_mode);  // a socket, say
            result.notAFile = true;
        } else {
            result.reason = std::strerror(errorNumber);
        }
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.reason = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        result.reason = notRegularReason(info.st_mode);
        result.notAFile = true;
    } else if (largest != kAnySize && static_cast<std::size_t>(info.st_size) > largest) {
        result.reason = "it is larger than " + sizeText(largest);
    } else {
        result.owner = info.st_uid;
        result.group = info.st_gid;
        result.mode = info.st_mode;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result.reason = std::strerror(errno);
                break;
            }
            if (n == 0) {
                result.status = FileRead::Status::read;
                break;
            }
            result.bytes.append(buffer, static_cast<std::size_t>(n));
            // Grown since fstat looked.
            if (result.bytes.size() > largest) {
                result.reason = "it is larger than " + sizeText(largest);
                break;
            }
        }
        if (!result.read())
            result.bytes.clear();
    }
    ::close(fd);
    return result;
}

namespace {

// Refuses, at this very moment, a target that is no regular file (nor a link
// to one, nor nothing).
bool targetReplaceable(const std::string& target, std::string& error)
{
    struct stat entry {};
    if (::lstat(target.c_str(), &entry) == 0) {
        struct stat named = entry;
        // A link is replaced by the rename, but one to a device names that
        // device as the target, and it is not ours to touch either.
        if (!S_ISLNK(entry.st_mode) || ::stat(target.c_str(), &named) == 0) {
            if (!S_ISREG(named.st_mode)) {
                error = "cannot replace " + target + ": " + notRegularReason(named.st_mode);
                return false;
            }
        }
    }
    return true;
}

// The end of every replacement: `temp`, written in full, is flushed to disk
// through `fd` and closed, renamed over `target` and the rename itself made
// to last. On failure `error` says why and `temp` is still there.
bool finishReplacement(int fd, const std::string& temp, const std::string& target, std::string& error)
{
    if (::fsync(fd) != 0) {
        error = describeErrno("cannot flush to disk " + temp, errno);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        error = describeErrno("cannot close " + temp, errno);
        return false;
    }
    if (!targetReplaceable(target, error))
        return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = describeErrno("cannot replace " + target, errno);
        return false;
    }
    // The new content is in place by now, so a failure here does not make
    // the replacement a failure.
    const int dirFd = ::open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace

bool putInPlace(const std::string& temp, const std::string& target, std::string& error)
{
    // Any descriptor flushes the file; one this user may only write will do.
    int fd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(temp.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = describeErrno("cannot flush to disk " + temp, errno);
        return false;
    }
    return finishReplacement(fd, temp, target, error);
}

bool updateFile(const std::string& path, const FileUpdateRules& rules, const FileMerge& merge, std::string& error)
{
    error.clear();
    const std::string target = resolvedPath(path);
    const std::string dir = folderOf(target);
    if (rules.makeFolder) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            error = "cannot create " + dir + ": " + ec.message();
            return false;
        }
    }
    FileLock lock;
    if (!lock.take(target + ".lock", error))
        return false;

    const FileRead now = readRegularFile(target, rules.largest);
    // The rename needs only the folder to be writable; the file's own
    // permission is what says whether this user may change it.
    if (now.read() && rules.keepReadOnly && ::access(target.c_str(), W_OK) != 0) {
        error = describeErrno("cannot write " + path, errno);
        return false;
    }
    std::string content;
    switch (merge(now, content, error)) {
    case MergeResult::leave:
        return true;
    case MergeResult::fail:
        return false;
    case MergeResult::write:
        break;
    }

    // Same folder as the target, so the rename stays on one file system. A
    // new file gets the usual permissions (0666 less the umask, applied by
    // open); an old one keeps its own, set below.
    const std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = (dir == "/" ? "/" : dir + "/") + "." + base + "." + std::to_string(::getpid()) + "-"
             + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = describeErrno("cannot create a temporary file in " + dir, errno);
        return false;
    }
    // Callers pass errno straight in, before anything else can change it.
    auto fail = [&](const char* what, int errorNumber) {
        ::close(fd);
        ::unlink(temp.c_str());
        error = describeErrno(std::string(what) + " " + temp, errorNumber);
        return false;
    };
    if (now.read()) {
        // Keep the old owner where allowed. Only root may give a file away;
        // anyone else saves a file of their own, as they always could.
        if (now.owner != ::geteuid() || now.group != ::getegid()) {
            const bool chowned = ::fchown(fd, now.owner, now.group) == 0;
            static_cast<void>(chowned);
        }
        // After the chown, which may clear set-id bits.
        if (::fchmod(fd, now.mode & 07777) != 0)
            return fail("cannot set the permissions of", errno);
    }
    if (!writeAll(fd, content))
        return fail("cannot write", errno);
    if (!finishReplacement(fd, temp, target, error)) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool replaceFile(const std::string& path, const std::string& content, std::string& error)
{
    FileUpdateRules rules;
    rules.makeFolder = true;
    return updateFile(
        path, rules,
        [&](const FileRead&, std::string& out, std::string&) {
            out = content;
            return MergeResult::write;
        },
        error);
}

} // namespace obrelle
