#include "recording/WavWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace obrelle {

namespace {

// Frames converted to the file's byte order per system call.
constexpr int64_t kPieceFrames = 16384;

// The largest RIFF size a RIFF header can hold; 0xFFFFFFFF itself is RF64's
// "look in ds64".
constexpr uint64_t kMostRiffSize = 0xFFFFFFFEu;

// The payload of a ds64 chunk without a table: three 64-bit sizes and the
// table's length. The JUNK chunk that keeps its place is as large.
constexpr uint32_t kDs64Bytes = 28;

// Worded as the library words a system error, as users have seen it.
std::string systemError(int code)
{
    return std::string("System error : ") + std::strerror(code) + ".";
}

void put16(unsigned char* at, uint32_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* at, uint32_t v)
{
    put16(at, v);
    put16(at + 2, v >> 16);
}

void put64(unsigned char* at, uint64_t v)
{
    put32(at, static_cast<uint32_t>(v));
    put32(at + 4, static_cast<uint32_t>(v >> 32));
}

// A sample at full 32-bit range: 16-bit samples fill the top half.
uint32_t fullRange(int16_t v)
{
    return static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16;
}

uint32_t fullRange(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// Samples as the file stores them, little-endian: the top 16 or 24 bits of
// each full-range value. The low bits are dropped, not rounded, as the library
// has always done (and 16-bit samples in a 16-bit file stay as they are).
template <typename Sample>
void storeSamples(const Sample* from, std::size_t samples, int32_t sampleBytes, unsigned char* to)
{
    if (sampleBytes == 2) {
        for (std::size_t i = 0; i < samples; ++i, to += 2)
            put16(to, fullRange(from[i]) >> 16);
        return;
    }
    for (std::size_t i = 0; i < samples; ++i, to += 3) {
        const uint32_t v = fullRange(from[i]);
        to[0] = static_cast<unsigned char>(v >> 8);
        to[1] = static_cast<unsigned char>(v >> 16);
        to[2] = static_cast<unsigned char>(v >> 24);
    }
}

// Writes all of `bytes` at `offset`; returns how many reached the file, with
// the reason in `code` when that is fewer.
std::size_t writeAt(int descriptor, const unsigned char* bytes, std::size_t size, int64_t offset, int& code)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(descriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            code = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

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
        openError_ = systemError(errno);
        error = "Cannot create \"" + path + "\": " + openError_;
        return false;
    }
    wav_ = container == SF_FORMAT_WAV;
    headerEachWrite_ = false;
    sampleRate_ = sampleRate;
    sampleBytes_ = bitDepth == 2 ? 2 : 3;
    frames_ = 0;
    writeError_.clear();
    bool opened;
    if (wav_) {
        scratch_.resize(static_cast<std::size_t>(kPieceFrames) * 2 * 3);
        opened = writeWavHeader();
        if (!opened)
            openError_ = writeError_;
    } else {
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = 2;
        info.format = container | (bitDepth == 2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
        opened = file_ != nullptr;
        if (!opened)
            openError_ = sf_strerror(nullptr);
    }
    if (!opened) {
        ::close(descriptor_);
        descriptor_ = -1;
        wav_ = false;
        ::unlink(path.c_str());
        error = "Cannot create \"" + path + "\": " + openError_;
        return false;
    }
    openError_.clear();
    return true;
}

void WavWriter::keepHeaderUpdated()
{
    if (wav_)
        headerEachWrite_ = true;
    else if (file_)
        sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

bool WavWriter::writeWavHeader()
{
    const uint64_t dataBytes = static_cast<uint64_t>(frames_) * 2 * static_cast<uint64_t>(sampleBytes_);
    const uint64_t riffSize = kWavHeaderBytes - 8 + dataBytes;
    const bool rf64 = riffSize > kMostRiffSize;
    unsigned char h[kWavHeaderBytes] = {};
    std::memcpy(h, rf64 ? "RF64" : "RIFF", 4);
    put32(h + 4, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riffSize));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, rf64 ? "ds64" : "JUNK", 4);
    put32(h + 16, kDs64Bytes);
    if (rf64) {
        put64(h + 20, riffSize);
        put64(h + 28, dataBytes);
        put64(h + 36, static_cast<uint64_t>(frames_));  // samples per channel
        put32(h + 44, 0);                                // no table
    }
    std::memcpy(h + 48, "fmt ", 4);
    put32(h + 52, 16);
    put16(h + 56, 1);  // WAVE_FORMAT_PCM
    put16(h + 58, 2);
    put32(h + 60, static_cast<uint32_t>(sampleRate_));
    put32(h + 64, static_cast<uint32_t>(sampleRate_) * 2 * static_cast<uint32_t>(sampleBytes_));
    put16(h + 68, 2 * static_cast<uint32_t>(sampleBytes_));
    put16(h + 70, 8 * static_cast<uint32_t>(sampleBytes_));
    std::memcpy(h + 72, "data", 4);
    put32(h + 76, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(dataBytes));
    // One call: a process killed around it leaves the old header or the new
    // one, never half of each.
    int code = 0;
    if (writeAt(descriptor_, h, sizeof h, 0, code) != sizeof h) {
        writeError_ = systemError(code);
        return false;
    }
    return true;
}

template <typename Sample>
int64_t WavWriter::writeWav(const Sample* frames, int64_t count)
{
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(sampleBytes_);
    const int64_t before = frames_;
    int code = 0;
    bool failed = false;
    for (int64_t done = 0; done < count && !failed;) {
        const int64_t n = std::min(kPieceFrames, count - done);
        const std::size_t bytes = static_cast<std::size_t>(n) * frameBytes;
        storeSamples(frames + 2 * done, static_cast<std::size_t>(2 * n), sampleBytes_, scratch_.data());
        const int64_t at = kWavHeaderBytes + frames_ * static_cast<int64_t>(frameBytes);
        const std::size_t written = writeAt(descriptor_, scratch_.data(), bytes, at, code);
        frames_ += static_cast<int64_t>(written / frameBytes);
        done += n;
        failed = written != bytes;
    }
    if (failed) {
        writeError_ = systemError(code);
        // A frame cut in half goes: the data chunk holds whole frames only.
        const int ignored = ::ftruncate(descriptor_, kWavHeaderBytes + frames_ * static_cast<int64_t>(frameBytes));
        (void)ignored;
    }
    if ((headerEachWrite_ || failed) && !writeWavHeader() && !failed)
        return 0;  // the frames are in the file, but no reader would know it
    return frames_ - before;
}

int64_t WavWriter::write(const int16_t* frames, int64_t count)
{
    if (wav_)
        return count > 0 ? writeWav(frames, count) : 0;
    return file_ ? sf_writef_short(file_, frames, count) : 0;
}

int64_t WavWriter::write(const int32_t* frames, int64_t count)
{
    if (wav_)
        return count > 0 ? writeWav(frames, count) : 0;
    return file_ ? sf_writef_int(file_, frames, count) : 0;
}

std::string WavWriter::lastError() const
{
    if (wav_)
        return writeError_;
    return file_ ? sf_strerror(file_) : openError_;
}

bool WavWriter::closeWav(std::string& error)
{
    const bool headerWritten = writeWavHeader();
    const bool closed = ::close(descriptor_) == 0;
    const int closeErrno = errno;
    descriptor_ = -1;
    wav_ = false;
    if (!headerWritten) {
        error = writeError_;
        return false;
    }
    if (!closed) {
        error = std::strerror(closeErrno);
        return false;
    }
    return true;
}

bool WavWriter::close(std::string& error)
{
    if (wav_)
        return closeWav(error);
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
