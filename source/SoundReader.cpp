// Sound-file reading through libsndfile.
#include "source/SoundReader.h"

#include "system/SharedFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrelle {

namespace {

// Frames per library call when the library writes straight into the sample
// buffer, and when it fills a scratch chunk that is then converted: the first
// keeps calls (and progress reports) few, the second keeps the chunk in cache.
constexpr int64_t kDirectChunkFrames = int64_t{1} << 18;
constexpr int64_t kConvertChunkFrames = int64_t{1} << 14;

// Frames per block of memory taken while a file delivers more than could be
// foreseen.
constexpr int64_t kBlockFrames = int64_t{1} << 20;

std::size_t roundUp(std::size_t bytes, std::size_t step)
{
    return (bytes + step - 1) / step * step;
}

template <typename T>
void unmapSamples(T* samples, std::size_t count)
{
    munmap(samples, roundUp(count * sizeof(T), kHugePageBytes));
}

bool isFloatingPoint(const SF_INFO& info)
{
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
}

// Bytes one frame takes in the file when its samples are stored as they are;
// 0 for compressed encodings, where a small file may hold a long sound.
int64_t storedBytesPerFrame(const SF_INFO& info)
{
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return 0;
    int64_t bytes = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        bytes = 1;
        break;
    case SF_FORMAT_PCM_16:
        bytes = 2;
        break;
    case SF_FORMAT_PCM_24:
        bytes = 3;
        break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        bytes = 4;
        break;
    case SF_FORMAT_DOUBLE:
        bytes = 8;
        break;
    default:
        return 0;
    }
    return bytes * info.channels;
}

// The frames worth allocating before reading: the header's count where the
// file's size can hold that many, never more than the size allows; for a
// compressed file, whose header nothing can confirm, one block.
int64_t framesToAllocate(SNDFILE* file, const SF_INFO& info)
{
    const int64_t perFrame = storedBytesPerFrame(info);
    SF_EMBED_FILE_INFO extent{};
    if (perFrame == 0 || sf_command(file, SFC_GET_EMBED_FILE_INFO, &extent, sizeof extent) != 0)
        return std::min<int64_t>(info.frames, kBlockFrames);
    return std::min<int64_t>(info.frames, extent.length / perFrame);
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

sf_count_t readChunk(SNDFILE* file, double* dst, sf_count_t frames)
{
    return sf_readf_double(file, dst, frames);
}

// Where the frames go. The first block, sized before reading, becomes the
// sound's buffer as it is whenever the file delivers no more than it holds:
// then nothing is copied, and pages are taken only as frames land in them.
// Frames beyond it go into further blocks taken as they fill, gathered into
// one buffer once at the end, each block let go as soon as it is copied.
template <typename T>
class SampleStore {
public:
    bool begin(int64_t firstFrames)
    {
        if (firstFrames > 0) {
            first_ = allocateSamples<T>(static_cast<std::size_t>(firstFrames) * 2);
            if (!first_)
                return false;
        }
        firstFrames_ = firstFrames;
        return true;
    }

    // Where the next frames go, and in `fits` how many of `want` fit there
    // (at least one); null when memory runs out.
    T* room(int64_t want, int64_t& fits)
    {
        if (frames_ < firstFrames_) {
            fits = std::min(want, firstFrames_ - frames_);
            return first_.get() + 2 * frames_;
        }
        const int64_t inBlock = (frames_ - firstFrames_) % kBlockFrames;
        if (inBlock == 0) {
            blocks_.push_back(allocateSamples<T>(static_cast<std::size_t>(kBlockFrames) * 2));
            if (!blocks_.back())
                return nullptr;
        }
        fits = std::min(want, kBlockFrames - inBlock);
        return blocks_.back().get() + 2 * inBlock;
    }

    void commit(int64_t frames) { frames_ += frames; }

    // One buffer of every frame stored; null when memory runs out.
    SampleBuffer<T> take()
    {
        if (blocks_.empty())
            return std::move(first_);
        SampleBuffer<T> whole = allocateSamples<T>(static_cast<std::size_t>(frames_) * 2);
        if (!whole)
            return nullptr;
        if (first_)
            std::memcpy(whole.get(), first_.get(), static_cast<std::size_t>(firstFrames_) * 2 * sizeof(T));
        first_.reset();
        int64_t at = firstFrames_;
        for (SampleBuffer<T>& block : blocks_) {
            const int64_t n = std::min(kBlockFrames, frames_ - at);
            std::memcpy(whole.get() + 2 * at, block.get(), static_cast<std::size_t>(n) * 2 * sizeof(T));
            block.reset();
            at += n;
        }
        blocks_.clear();
        return whole;
    }

private:
    SampleBuffer<T> first_;
    int64_t firstFrames_ = 0;
    std::vector<SampleBuffer<T>> blocks_;  // each a mapping of its own (4 MiB or more)
    int64_t frames_ = 0;
};

// Reads up to `want` frames of the file's own layout into the scratch chunk
// and stores channels 0 and 1 (or channel 0 twice for mono) at `to`.
template <typename T, typename Raw, typename Convert>
sf_count_t readConverted(SNDFILE* file, int channels, std::vector<Raw>& chunk, T* to, sf_count_t want,
                         Convert convert)
{
    const sf_count_t got = readChunk(file, chunk.data(), want);
    const int right = channels > 1 ? 1 : 0;
    for (sf_count_t f = 0; f < got; ++f) {
        const Raw* frame = chunk.data() + f * channels;
        to[2 * f] = convert(frame[0]);
        to[2 * f + 1] = convert(frame[right]);
    }
    return got;
}

// Reads up to the announced frames into `store`: stereo integer samples
// straight from the library into place, everything else through a scratch
// chunk. `done` counts the frames delivered; a status other than ok says
// what stopped the read before the file ran out.
template <typename T>
ReadStatus readInto(SNDFILE* file, const SF_INFO& info, const ReadProgress& progress, SampleStore<T>& store,
                    int64_t& done)
{
    const bool floating = isFloatingPoint(info);
    const bool direct = info.channels == 2 && !floating;
    const int64_t chunkFrames = direct ? kDirectChunkFrames : kConvertChunkFrames;
    const std::size_t chunkSamples = direct ? 0 : static_cast<std::size_t>(chunkFrames) * info.channels;
    std::vector<T> samples(floating ? 0 : chunkSamples);
    std::vector<double> reals(floating ? chunkSamples : 0);
    done = 0;
    while (done < info.frames) {
        if (progress && !progress(done, info.frames))
            return ReadStatus::cancelled;
        int64_t fits = 0;
        T* to = store.room(std::min(chunkFrames, info.frames - done), fits);
        if (!to)
            return ReadStatus::noMemory;
        sf_count_t got;
        if (direct)
            got = readChunk(file, to, fits);
        else if (floating)
            got = readConverted(file, info.channels, reals, to, fits, scaleFloatSample<T>);
        else
            got = readConverted(file, info.channels, samples, to, fits, [](T x) { return x; });
        if (got <= 0)
            break;
        store.commit(got);
        done += got;
    }
    return ReadStatus::ok;
}

// Reads the frames and hands the buffer to `samples`; the status says why not.
template <typename T>
ReadStatus readSamples(SNDFILE* file, const SF_INFO& info, const ReadProgress& progress,
                       SampleBuffer<T>& samples, int64_t& frames)
{
    SampleStore<T> store;
    if (!store.begin(framesToAllocate(file, info)))
        return ReadStatus::noMemory;
    int64_t delivered = 0;
    const ReadStatus status = readInto(file, info, progress, store, delivered);
    if (status != ReadStatus::ok)
        return status;
    if (delivered == 0)
        return ReadStatus::noFrames;
    samples = store.take();
    if (!samples)
        return ReadStatus::noMemory;
    frames = delivered;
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

template <typename T>
SampleBuffer<T> allocateSamples(std::size_t count)
{
    const std::size_t bytes = count * sizeof(T);
    if (bytes < kHugePageBytes)
        return SampleBuffer<T>(new (std::nothrow) T[count]);
    // A huge page more than needed, so that an aligned stretch fits; what lies
    // outside it goes back at once.
    const std::size_t length = roundUp(bytes, kHugePageBytes);
    void* mapped = mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = roundUp(start, kHugePageBytes);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const std::size_t after = start + length + kHugePageBytes - (aligned + length); after > 0)
        munmap(reinterpret_cast<void*>(aligned + length), after);
    // Nothing is lost if the kernel does not take the advice.
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return SampleBuffer<T>(reinterpret_cast<T*>(aligned), SampleRelease<T>{&unmapSamples<T>, count});
}

template SampleBuffer<int16_t> allocateSamples<int16_t>(std::size_t);
template SampleBuffer<int32_t> allocateSamples<int32_t>(std::size_t);

// Reads an opened file whole and closes it; on failure `error` says why.
static bool readAndClose(SNDFILE* file, const SF_INFO& info, int32_t bitDepth, SourceSound& sound,
                         std::string& error, const ReadProgress& progress = {})
{
    const ReadStatus status = readSoundFrames(file, info, bitDepth, sound, progress);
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


SNDFILE* openSoundFile(const std::string& path, SF_INFO& info, std::string& reason)
{
    info = SF_INFO{};
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        reason = notRegularReason(status.st_mode);
        return nullptr;
    }
    // Non-blocking, and looked at again once open: the path may have been
    // replaced by a FIFO since the first look.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return nullptr;
    }
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = notRegularReason(status.st_mode);
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The library closes the descriptor with the file, or at once if it
    // cannot read it.
    SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!file)
        reason = sf_strerror(nullptr);
    return file;
}

ReadStatus checkSoundInfo(const SF_INFO& info)
{
    if (info.frames <= 0 || info.channels <= 0)
        return ReadStatus::noFrames;
    if (info.frames > kMaxSoundFrames)
        return ReadStatus::tooLong;
    return ReadStatus::ok;
}

ReadStatus readSoundFrames(SNDFILE* file, const SF_INFO& info, int32_t bitDepth, SourceSound& sound,
                           const ReadProgress& progress)
{
    sound = SourceSound{};
    const ReadStatus status = checkSoundInfo(info);
    if (status != ReadStatus::ok)
        return status;
    sound.sampleRate = info.samplerate;
    sound.bitDepth = bitDepth;
    sf_seek(file, 0, SEEK_SET);
    if (bitDepth == 2)
        return readSamples(file, info, progress, sound.samples16, sound.frames);
    return readSamples(file, info, progress, sound.samples32, sound.frames);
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
    case ReadStatus::cancelled:
        return "Loading the sound file was cancelled.";
    }
    return {};
}

bool readSoundFile(const std::string& path, int32_t bitDepth, SourceSound& sound, std::string& error,
                   const ReadProgress& progress)
{
    SF_INFO info{};
    std::string reason;
    SNDFILE* file = openSoundFile(path, info, reason);
    if (!file) {
        error = "Cannot open \"" + path + "\": " + reason;
        return false;
    }
    return readAndClose(file, info, bitDepth, sound, error, progress);
}

} // namespace obrelle
