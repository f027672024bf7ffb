// Small sounds and engine set-ups shared by the engine tests.
#pragma once

#include "engine/EngineState.h"
#include "engine/GrainSynth.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace obrelle::testing {

// Puts interleaved stereo samples into the engine as the loader would.
inline void loadSamples16(EngineState& state, const std::vector<int16_t>& interleaved)
{
    // The sample buffer is built around a fresh array sized to the whole interleaved vector and
    // filled with a byte copy, so the caller's vector can change or go away afterwards.
    state.samples16 = SampleBuffer<int16_t>(new int16_t[interleaved.size()]);
    std::memcpy(state.samples16.get(), interleaved.data(), interleaved.size() * sizeof(int16_t));
    // The 32-bit buffer is cleared, so only the buffer that matches the bitDepth set below holds a
    // sound.
    state.samples32.reset();
    // totalSamples counts interleaved samples, two per stereo frame, not frames: 8 frames give 16.
    state.totalSamples = static_cast<int32_t>(interleaved.size());
    state.bitDepth = kBitDepth16;
}

// 24-bit sounds are held as int32_t samples; the tests put 24-bit values in the upper bits,
// shifted by 16.
inline void loadSamples32(EngineState& state, const std::vector<int32_t>& interleaved)
{
    state.samples32 = SampleBuffer<int32_t>(new int32_t[interleaved.size()]);
    std::memcpy(state.samples32.get(), interleaved.data(), interleaved.size() * sizeof(int32_t));
    state.samples16.reset();
    state.totalSamples = static_cast<int32_t>(interleaved.size());
    state.bitDepth = kBitDepth24;
}

// Engine values set directly, for fixtures whose timing must be exact.
struct Direct {
    // With these defaults a test sees a single half-second grain; the envelope test shows one live
    // grain for four buffers and none after.
    float grainSize = 0.5f;
    float grainInterval = 100.0f;
    float bufferRate = 1.0f;
    float scanRate = 0.0f;
    float ampLevel = 1.0f;
    float jitter = 0.0f;
    int32_t scanStart = 0;
    int32_t scanEnd = 0;
    bool limiterOn = false;
};

// Besides the controls, this resets the scan so every fixture starts from the same place: both
// channels at Start, phase zero and no earlier grain time.
inline void setDirect(EngineState& s, const Direct& d)
{
    s.grainSize = d.grainSize;
    s.grainInterval = d.grainInterval;
    s.bufferRate = d.bufferRate;
    s.scanRate = d.scanRate;
    s.ampLevel = d.ampLevel;
    s.jitter = d.jitter;
    s.scanStart = d.scanStart;
    s.scanEnd = d.scanEnd;
    s.limiterOn = d.limiterOn;
    s.scanPosLeft = d.scanStart;
    // Scan positions index interleaved samples, so the right channel sits one sample after the
    // left in the same frame.
    s.scanPosRight = d.scanStart + 1;
    s.scanPhase = 0.0f;
    s.lastGrainTime = 0.0;
}

// Renders `buffers` buffers of `frames` frames of 16-bit output.
inline std::vector<int16_t> render16(GrainSynth& synth, EngineState& state, int buffers, unsigned long frames)
{
    // Each buffer is rendered into its own consecutive slice of one output, and the engine state
    // carries over from one buffer to the next.
    std::vector<int16_t> out(static_cast<std::size_t>(buffers) * frames * 2);
    for (int b = 0; b < buffers; ++b)
        synth.render(state, out.data() + static_cast<std::size_t>(b) * frames * 2, frames);
    return out;
}

// This is the same as render16, with int32_t output for 24-bit sounds.
inline std::vector<int32_t> render32(GrainSynth& synth, EngineState& state, int buffers, unsigned long frames)
{
    std::vector<int32_t> out(static_cast<std::size_t>(buffers) * frames * 2);
    for (int b = 0; b < buffers; ++b)
        synth.render(state, out.data() + static_cast<std::size_t>(b) * frames * 2, frames);
    return out;
}

} // namespace obrelle::testing
