// What the stream's feed needs of a rate converter: the engine's frames at
// the sound's rate in, the device's frames out. The stream code provides one
// (engine/stream/Resampler); the engine knows it only through this.
#pragma once

#include "engine/Realtime.h"

#include <cstddef>

namespace obrelle {

class RateConverter {
public:
    virtual ~RateConverter() = default;

    // Takes all `frames` interleaved stereo input frames and writes up to
    // `capacity` converted frames to `output`; returns how many. Called on
    // the audio thread: no allocation, lock or I/O.
    virtual std::size_t process(const void* input, std::size_t frames, void* output, std::size_t capacity) noexcept
        OBRELLE_REALTIME = 0;
};

} // namespace obrelle
