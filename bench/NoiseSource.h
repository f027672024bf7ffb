// A source of `frames` stereo frames of repeatable noise at a quarter of full
// scale, loaded into the engine's sample buffer for `bitDepth`.
#pragma once

#include "engine/EngineState.h"

#include <cstddef>
#include <cstdint>

namespace obrelle {

inline void loadNoise(EngineState& state, int32_t bitDepth, int64_t frames)
{
    uint32_t seed = 12345;
    const std::size_t n = static_cast<std::size_t>(frames) * 2;
    if (bitDepth == kBitDepth16) {
        state.samples16 = SampleBuffer<int16_t>(new int16_t[n]);
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            state.samples16[i] = static_cast<int16_t>(static_cast<int16_t>(seed >> 16) / 4);
        }
    } else {
        state.samples32 = SampleBuffer<int32_t>(new int32_t[n]);
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            state.samples32[i] = static_cast<int32_t>(seed) / 4;
        }
    }
}

} // namespace obrelle
