// One live grain, and the whole-frame stepping shared by grains and the scan.
#pragma once

#include "engine/Convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace obrelle {

struct Grain {
    double startTime;     // stream time of the buffer that started it
    int32_t jitterLeft;   // read offsets, fixed for the grain's life
    int32_t jitterRight;
    float envelope;       // envelope of the current buffer
    int32_t posLeft;      // read positions, sample indices
    int32_t posRight;
    float phase;          // fraction of a source frame carried over
};

// Carries a position by whole frames: phase += rate, and the whole part of the
// phase becomes the step (always even, in samples). A step of 2^32 or more
// wraps any 32-bit position, so steps are capped there.
inline int64_t takeStep(float& phase, float rate) noexcept
{
    phase = phase + rate;
    if (phase >= 1.0f) {
        const float k = std::floor(phase);
        phase = phase - k;
        return 2 * std::min(truncToInt64(k), int64_t{1} << 31);
    }
    return 0;
}

// A grain's read positions after one frame: past the end of the buffer they
// go back to its first frame.
inline void advanceGrain(Grain& g, float rate, int32_t total) noexcept
{
    const int64_t step = takeStep(g.phase, rate);
    const int64_t left = int64_t{g.posLeft} + step;
    g.posLeft = left >= total ? 0 : static_cast<int32_t>(left);
    const int64_t right = int64_t{g.posRight} + step;
    g.posRight = right >= total ? 1 : static_cast<int32_t>(right);
}

} // namespace obrelle
