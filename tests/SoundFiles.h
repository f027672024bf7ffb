// Writes small sound files for the reading tests.
#pragma once

#include <sndfile.h>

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

} // namespace obrelle::testing
