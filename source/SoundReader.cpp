// Sound-file reading through libsndfile.
#include "source/SoundReader.h"

#include <algorithm>
#include <cmath>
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
template <typename T, typename Raw, typename Convert>
void readThroughChunks(SNDFILE* file, const SF_INFO& info, T* out, Convert convert)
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
        for (sf_count_t f = 0; f < got; ++f) {
            const Raw* frame = chunk.data() + f * channels;
            out[2 * (done + f)] = convert(frame[0]);
            out[2 * (done + f) + 1] = convert(frame[channels > 1 ? 1 : 0]);
        }
        done += got;
    }
}

template <typename T>
void readInto(SNDFILE* file, const SF_INFO& info, T* out)
{
    if (isFloatingPoint(info)) {
        readThroughChunks<T, double>(file, info, out, scaleFloatSample<T>);
    } else if (info.channels == 2) {
        sf_count_t done = 0;
        while (done < info.frames) {
            const sf_count_t got = readChunk(file, out + 2 * done, info.frames - done);
            if (got <= 0)
                break;
            done += got;
        }
    } else {
        readThroughChunks<T, T>(file, info, out, [](T x) { return x; });
    }
}

template <typename T>
std::unique_ptr<T[]> allocateSamples(int64_t frames)
{
    // Zero-filled, so frames the file does not deliver are silence.
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(frames) * 2]());
}

} // namespace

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
    sound.frames = info.frames;
    sound.sampleRate = info.samplerate;
    sound.bitDepth = bitDepth;
    sf_seek(file, 0, SEEK_SET);
    if (bitDepth == 2) {
        sound.samples16 = allocateSamples<int16_t>(info.frames);
        if (!sound.samples16)
            return ReadStatus::noMemory;
        readInto(file, info, sound.samples16.get());
    } else {
        sound.samples32 = allocateSamples<int32_t>(info.frames);
        if (!sound.samples32)
            return ReadStatus::noMemory;
        readInto(file, info, sound.samples32.get());
    }
    return ReadStatus::ok;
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
    const ReadStatus status = readSoundFrames(file, info, bitDepth, sound);
    sf_close(file);
    if (status != ReadStatus::ok) {
        error = readStatusMessage(status);
        return false;
    }
    return true;
}

} // namespace obrelle
