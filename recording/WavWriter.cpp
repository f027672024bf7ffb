#include "recording/WavWriter.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace obrelle {

WavWriter::~WavWriter()
{
    std::string ignored;
    close(ignored);
}

bool WavWriter::open(const std::string& path, int32_t sampleRate, int32_t bitDepth, std::string& error,
                     int container)
{
    std::string ignored;
    close(ignored);
    // The file is created here rather than by the library, so that a failure
    // after this point knows the file at `path` is the one this call made (or
    // emptied) and removes it: a full disk must not leave an empty "recording".
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ < 0) {
        // Worded as the library words a system error, as users have seen it.
        openError_ = std::string("System error : ") + std::strerror(errno) + ".";
        error = "Cannot create \"" + path + "\": " + openError_;
        return false;
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 2;
    const int major = container == SF_FORMAT_WAV ? SF_FORMAT_RF64 : container;
    info.format = major | (bitDepth == 2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
    // RF64 only once the file outgrows what a RIFF header can say.
    if (file_ && major == SF_FORMAT_RF64 && sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE) != SF_TRUE) {
        openError_ = sf_strerror(file_);
        sf_close(file_);
        file_ = nullptr;
    } else if (!file_) {
        openError_ = sf_strerror(nullptr);
    }
    if (!file_) {
        ::close(descriptor_);
        descriptor_ = -1;
        ::unlink(path.c_str());
        error = "Cannot create \"" + path + "\": " + openError_;
        return false;
    }
    openError_.clear();
    return true;
}

void WavWriter::keepHeaderUpdated()
{
    if (file_)
        sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

int64_t WavWriter::write(const int16_t* frames, int64_t count)
{
    return file_ ? sf_writef_short(file_, frames, count) : 0;
}

int64_t WavWriter::write(const int32_t* frames, int64_t count)
{
    return file_ ? sf_writef_int(file_, frames, count) : 0;
}

std::string WavWriter::lastError() const
{
    return file_ ? sf_strerror(file_) : openError_;
}

bool WavWriter::close(std::string& error)
{
    if (!file_)
        return true;
    const int result = sf_close(file_);
    file_ = nullptr;
    // The header is written by sf_close; only now may the descriptor go.
    const bool closed = ::close(descriptor_) == 0;
    const int closeErrno = errno;
    descriptor_ = -1;
    if (result != 0) {
        error = sf_error_number(result);
        return false;
    }
    if (!closed) {
        error = std::strerror(closeErrno);
        return false;
    }
    return true;
}

} // namespace obrelle
