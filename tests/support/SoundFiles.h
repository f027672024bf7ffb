// Writes small sound files for the tests, and reads sound files back.
#pragma once

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace obrelle::testing {

// Writes interleaved frames in the given libsndfile format; returns success.
template <typename T>
bool writeSound(const std::string& path, int format, int channels, int rate, const std::vector<T>& data)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f)
        return false;
    const sf_count_t frames = static_cast<sf_count_t>(data.size() / channels);
    sf_count_t n;
    if constexpr (sizeof(T) == 2)
        n = sf_writef_short(f, reinterpret_cast<const short*>(data.data()), frames);
    else if constexpr (std::is_same_v<T, int>)
        n = sf_writef_int(f, data.data(), frames);
    else
        n = sf_writef_double(f, data.data(), frames);
    return sf_close(f) == 0 && n == frames;
}

// A sine of `hz` at `amplitude` (of 32767), the same on both channels,
// `seconds` long at `rate`, as a 16-bit WAV file; returns success.
inline bool writeSineWav(const std::string& path, double hz, int rate, double seconds, double amplitude = 20000.0)
{
    std::vector<short> frames;
    const auto count = static_cast<long>(seconds * rate);
    for (long i = 0; i < count; ++i) {
        const auto v = static_cast<short>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate)));
        frames.push_back(v);
        frames.push_back(v);
    }
    return writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, frames);
}

// Reads every frame of a sound file, interleaved, as 16-bit (short) or 32-bit
// (int) samples, and its description into `info`; empty when it cannot be
// opened. Only the frames actually read are returned.
template <typename Sample>
std::vector<Sample> readSound(const std::string& path, SF_INFO& info)
{
    static_assert(sizeof(Sample) == 2 || sizeof(Sample) == 4);
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<Sample> v(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    sf_count_t n;
    if constexpr (std::is_same_v<Sample, float>)
        n = sf_readf_float(f, v.data(), info.frames);
    else if constexpr (sizeof(Sample) == 2)
        n = sf_readf_short(f, reinterpret_cast<short*>(v.data()), info.frames);
    else
        n = sf_readf_int(f, reinterpret_cast<int*>(v.data()), info.frames);
    sf_close(f);
    v.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(info.channels));
    return v;
}

// The first `count` bytes of a file (fewer if it is shorter): its format's magic.
inline std::string firstBytes(const std::string& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// What a plain WAV reader makes of a file: Python's `wave` module as Debian
// ships it (3.11, which knows only format tag 1, WAVE_FORMAT_PCM). One line
// "channels bytes-per-sample rate frames", then, if asked, the frames' bytes
// in hex; or "refused: " and its reason.
inline std::string plainWavReading(const std::string& path, bool withFrames = false)
{
    const std::string script = "import sys, wave\n"
                               "try:\n"
                               "    w = wave.open(sys.argv[1], 'rb')\n"
                               "    print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                               "    if sys.argv[2] == '1': print(w.readframes(w.getnframes()).hex())\n"
                               "except Exception as e:\n"
                               "    print('refused:', e)\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\" '" + path + "' " + (withFrames ? "1" : "0") +
                                " 2>&1";
    FILE* python = popen(command.c_str(), "r");
    if (!python)
        return "no python";
    std::string out;
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, python)) > 0)
        out.append(block, n);
    pclose(python);
    return out;
}

// Little-endian fields of a file's bytes, as WAV headers store them.
inline uint32_t le32(const std::string& bytes, std::size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

inline uint64_t le64(const std::string& bytes, std::size_t at)
{
    return le32(bytes, at) | static_cast<uint64_t>(le32(bytes, at + 4)) << 32;
}

} // namespace obrelle::testing
