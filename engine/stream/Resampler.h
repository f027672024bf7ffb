// Converts the engine's stereo frames from the sound's rate to the device's,
// for a device that will not run at the sound's rate. Built on the GUI thread
// when the stream opens; process() is then safe on the audio thread.
#pragma once

#include "engine/RateConverter.h"
#include "engine/Realtime.h"

#include <cstddef>
#include <string>

namespace obrelle {

class Resampler final : public RateConverter {
public:
    // Interleaved stereo in and out, int32 when `wide`, otherwise int16.
    // `maxInputFrames` is the most process() is ever given at once.
    Resampler(double inputRate, double outputRate, bool wide, std::size_t maxInputFrames);
    ~Resampler() override;
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Empty when ready; otherwise why the converter could not be made.
    const std::string& error() const { return error_; }

    // The most frames one process() call of maxInputFrames can yield.
    std::size_t maxOutputFrames() const { return maxOutputFrames_; }

    // Takes all `frames` input frames and writes up to `capacity` converted
    // frames to `output`; returns how many. The converter holds a short
    // history, so the first calls yield fewer frames than they take.
    std::size_t process(const void* input, std::size_t frames, void* output, std::size_t capacity) noexcept
        OBRELLE_REALTIME override;

private:
    void* soxr_ = nullptr;  // soxr_t
    std::size_t frameBytes_;
    std::size_t maxOutputFrames_;
    std::string error_;
};

} // namespace obrelle
