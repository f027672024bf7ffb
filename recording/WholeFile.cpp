#include "recording/WholeFile.h"

#include "system/SharedFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrelle {

std::string partialPathFor(const std::string& target)
{
    return target + ".part" + std::to_string(getpid());
}

bool WholeFile::open(WavWriter& writer, const std::string& target, int32_t sampleRate, int32_t bitDepth,
                     std::string& error, int container)
{
    target_ = target;
    partial_ = partialPathFor(target);
    // Made here, new: the sound goes into a regular file of its own.
    int made = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat stale;
    if (made < 0 && errno == EEXIST && lstat(partial_.c_str(), &stale) == 0 && S_ISREG(stale.st_mode)
        && ::unlink(partial_.c_str()) == 0)
        made = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (made < 0) {
        error = "Cannot create \"" + target + "\": cannot create \"" + partial_ + "\": " + std::strerror(errno);
        return false;
    }
    ::close(made);
    if (!writer.open(partial_, sampleRate, bitDepth, error, container)) {
        error = "Cannot create \"" + target + "\": " + writer.lastError();
        return false;
    }
    return true;
}

bool WholeFile::finish(WavWriter& writer, bool written, std::string& error)
{
    std::string closeError;
    const bool closed = writer.close(closeError);
    if (!written || !closed) {
        std::remove(partial_.c_str());
        error = "Cannot write \"" + target_ + "\": " + (closed ? "the disk may be full" : closeError);
        return false;
    }
    // Checked again as it is put in place: whatever took the target's name
    // meanwhile, nothing but a regular file is ever replaced.
    std::string placeError;
    if (!putInPlace(partial_, target_, placeError)) {
        std::remove(partial_.c_str());
        error = "Cannot write \"" + target_ + "\" (" + placeError + ")";
        return false;
    }
    return true;
}

} // namespace obrelle
