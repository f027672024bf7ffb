// Sound-file reading through libsndfile.
#include "source/SoundReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace obrelle {

namespace {

constexpr sf_count_t kChunkFrames = 4096;

bool isFloatingPoint(const SF_INFO& info)
{
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

template <typename T>
T scaleFloatSample(double x);

template <>
int16_t scaleFloatSample<int16_t>(double x)
{
    if (std::isnan(x))
        return 0;
    const double v = std::nearbyint(x * 32767.0);
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

template <>
int32_t scaleFloatSample<int32_t>(double x)
{
    if (std::isnan(x))
        return 0;
    const double v = std::nearbyint(x * 2147483647.0);
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

sf_count_t readChunk(SNDFILE* file, int16_t* dst, sf_count_t frames)
{
    return sf_readf_short(file, dst, frames);
}

sf_count_t readChunk(SNDFILE* file, int32_t* dst, sf_count_t frames)
{
    return sf_readf_int(file, dst, frames);
}

// Reads through a chunk buffer of the file's own layout and keeps channels 0
// and 1 (or channel 0 twice for mono).
// The sample buffer, grown as frames arrive rather than sized from the header
// alone: a small file announcing a huge length must not make the program take
// gigabytes of memory.
template <typename T>
class GrowingSamples {
public:
    explicit GrowingSamples(int64_t announced) : announced_(announced) {}

    // Room for `frames` frames; false when memory runs out.
    bool reserve(int64_t frames)
    {
        if (frames <= capacity_)
            return true;
        const int64_t grown = std::min(announced_, std::max<int64_t>(capacity_ * 2, kFirstFrames));
        return resize(std::max(frames, grown));
    }

    T* frame(int64_t index) { return data_.get() + 2 * index; }

    // The buffer holding exactly `frames` frames.
    std::unique_ptr<T[]> take(int64_t frames)
    {
        if (frames < capacity_)
            resize(frames);  // if that fails, the larger buffer still serves
        return std::move(data_);
    }

private:
    static constexpr int64_t kFirstFrames = int64_t{1} << 16;

    bool resize(int64_t frames)
    {
        std::unique_ptr<T[]> next(new (std::nothrow) T[static_cast<std::size_t>(frames) * 2]);
        if (!next)
            return false;
        if (data_)
            std::memcpy(next.get(), data_.get(), static_cast<std::size_t>(std::min(frames, capacity_)) * 2 * sizeof(T));
        data_ = std::move(next);
        capacity_ = frames;
        return true;
    }

    int64_t announced_;
    int64_t capacity_ = 0;
    std::unique_ptr<T[]> data_;
};

// Reads up to the announced frames through a chunk buffer of the file's own
// layout, keeping channels 0 and 1 (or channel 0 twice for mono). Returns the
// frames delivered, or -1 when memory ran out.
template <typename T, typename Raw, typename Convert>
int64_t readThroughChunks(SNDFILE* file, const SF_INFO& info, GrowingSamples<T>& out, Convert convert)
{
    const int channels = info.channels;
    std::vector<Raw> chunk(static_cast<std::size_t>(kChunkFrames) * channels);
    sf_count_t done = 0;
    while (done < info.frames) {
        const sf_count_t want = std::min(kChunkFrames, info.frames - done);
        sf_count_t got;
        if constexpr (std::is_same_v<Raw, double>)
            got = sf_readf_double(file, chunk.data(), want);
        else
            got = readChunk(file, chunk.data(), want);
        if (got <= 0)
            break;
        if (!out.reserve(done + got))
            return -1;
        T* to = out.frame(done);
        for (sf_count_t f = 0; f < got; ++f) {
            const Raw* frame = chunk.data() + f * channels;
            to[2 * f] = convert(frame[0]);
            to[2 * f + 1] = convert(frame[channels > 1 ? 1 : 0]);
        }
        done += got;
    }
    return done;
}

template <typename T>
int64_t readInto(SNDFILE* file, const SF_INFO& info, GrowingSamples<T>& out)
{
    if (isFloatingPoint(info))
        return readThroughChunks<T, double>(file, info, out, scaleFloatSample<T>);
    return readThroughChunks<T, T>(file, info, out, [](T x) { return x; });
}

// Reads the frames and hands the buffer to `samples`; the status says why not.
template <typename T>
ReadStatus readSamples(SNDFILE* file, const SF_INFO& info, std::unique_ptr<T[]>& samples, int64_t& frames)
{
    GrowingSamples<T> buffer(info.frames);
    const int64_t delivered = readInto(file, info, buffer);
    if (delivered < 0)
        return ReadStatus::noMemory;
    if (delivered == 0)
        return ReadStatus::noFrames;
    frames = delivered;
    samples = buffer.take(delivered);
    return ReadStatus::ok;
}

struct MemoryFile {
    const unsigned char* data;
    sf_count_t size;
    sf_count_t at;
};

sf_count_t memoryLength(void* user)
{
    return static_cast<MemoryFile*>(user)->size;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user)
{
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    const sf_count_t to = base + offset;
    if (to < 0 || to > m->size)
        return -1;
    m->at = to;
    return m->at;
}

sf_count_t memoryRead(void* out, sf_count_t count, void* user)
{
    auto* m = static_cast<MemoryFile*>(user);
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, m->size - m->at));
    std::memcpy(out, m->data + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t memoryTell(void* user)
{
    return static_cast<MemoryFile*>(user)->at;
}

} // namespace

// Reads an opened file whole and closes it; on failure `error` says why.
static bool readAndClose(SNDFILE* file, const SF_INFO& info, int32_t bitDepth, SourceSound& sound,
                         std::string& error)
{
    const ReadStatus status = readSoundFrames(file, info, bitDepth, sound);
    sf_close(file);
    if (status != ReadStatus::ok) {
        error = readStatusMessage(status);
        return false;
    }
    return true;
}

bool readSoundMemory(const void* data, std::size_t size, int32_t bitDepth, SourceSound& sound, std::string& error)
{
    MemoryFile file{static_cast<const unsigned char*>(data), static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!handle) {
        error = std::string("Cannot read the sound: ") + sf_strerror(nullptr);
        return false;
    }
    return readAndClose(handle, info, bitDepth, sound, error);
}

ReadStatus checkSoundInfo(const SF_INFO& info)
{
    if (info.frames <= 0 || info.channels <= 0)
        return ReadStatus::noFrames;
    if (info.frames > kMaxSoundFrames)
        return ReadStatus::tooLong;
    return ReadStatus::ok;
}

ReadStatus readSoundFrames(SNDFILE* file, const SF_INFO& info, int32_t bitDepth, SourceSound& sound)
{
    const ReadStatus status = checkSoundInfo(info);
    if (status != ReadStatus::ok)
        return status;
    sound = SourceSound{};
    sound.sampleRate = info.samplerate;
    sound.bitDepth = bitDepth;
    sf_seek(file, 0, SEEK_SET);
    if (bitDepth == 2)
        return readSamples(file, info, sound.samples16, sound.frames);
    return readSamples(file, info, sound.samples32, sound.frames);
}

std::string readStatusMessage(ReadStatus status)
{
    switch (status) {
    case ReadStatus::ok:
        return {};
    case ReadStatus::noFrames:
        return "This sound file holds no audio frames, so there is nothing to play.";
    case ReadStatus::tooLong:
        return "This sound file is too long: Obrelle can hold at most 1073741823 frames.";
    case ReadStatus::noMemory:
        return "Warning, buffer not allocated...things are probably going to go downhill from here...";
    }
    return {};
}

bool readSoundFile(const std::string& path, int32_t bitDepth, SourceSound& sound, std::string& error)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        error = "Cannot open \"" + path + "\": " + sf_strerror(nullptr);
        return false;
    }
    return readAndClose(file, info, bitDepth, sound, error);
}

} // namespace obrelle
