// Control-value arithmetic: double precision with single-precision constants,
// the result stored in the field's type.
#include "engine/EngineState.h"

#include "engine/Convert.h"

#include <cmath>

namespace obrelle {

// Two linear pieces split at v = 50; above 50 the value is scaled by a different constant and then
// reduced by 3.
double speedCurve(int32_t v)
{
    if (v > 50)
        return v * kTwoTwentyFifths - 3.0;
    return v * kOneFiftieth;
}

// A higher control value gives a shorter interval, since the scaled value is subtracted from 1
// before the factor of 0.25.
float grainIntervalFor(int32_t v)
{
    return static_cast<float>((1.0 - v * kOneHundredth) * 0.25);
}

float grainSizeFor(int32_t v)
{
    return static_cast<float>(v * kOneHundredth);
}

float jitterFor(int32_t v)
{
    return static_cast<float>(v * kOneHundredth);
}

float speedFor(int32_t v)
{
    return static_cast<float>(speedCurve(v));
}

// Halves the scaled sample count to frames and floors it, then doubles it, so the index always
// falls on a left-channel sample. For example, 249.5 frames floors to 249 and gives index 498.
int32_t scanIndexFor(int32_t totalSamples, int32_t v)
{
    const double frame = std::floor(totalSamples * (v * kOneHundredth) * 0.5);
    // Keep the index even even when saturated: the largest even int32.
    const double index = 2.0 * frame;
    // The lower bound, the smallest int32, is already even, so both saturated results stay even.
    if (index >= 2147483646.0)
        return 2147483646;
    if (index <= -2147483648.0)
        return -2147483647 - 1;
    return static_cast<int32_t>(index);
}

void applyGrainRate(EngineState& state, int32_t v)
{
    state.grainInterval.store(grainIntervalFor(v), std::memory_order_relaxed);
}

void applyGrainSize(EngineState& state, int32_t v)
{
    state.grainSize.store(grainSizeFor(v), std::memory_order_relaxed);
}

void applyBufferRate(EngineState& state, int32_t v)
{
    state.bufferRate.store(speedFor(v), std::memory_order_relaxed);
}

void applyScanRate(EngineState& state, int32_t v)
{
    state.scanRate.store(speedFor(v), std::memory_order_relaxed);
}

void applyJitter(EngineState& state, int32_t v)
{
    state.jitter.store(jitterFor(v), std::memory_order_relaxed);
}

void applyAmpLevel(EngineState& state, int32_t v)
{
    state.ampLevel.store(speedFor(v), std::memory_order_relaxed);
}

// Scales against state.totalSamples, which must be set before this is called.
void applyStart(EngineState& state, int32_t v)
{
    state.scanStart.store(scanIndexFor(state.totalSamples, v), std::memory_order_relaxed);
}

void applyEnd(EngineState& state, int32_t v)
{
    state.scanEnd.store(scanIndexFor(state.totalSamples, v), std::memory_order_relaxed);
}

// Stores every control value into the engine and resets the scan cursors and grain clock for a
// newly loaded sound. totalSamples counts interleaved samples (frames times two, saturated to
// int32). It is set before applyStart and applyEnd because both scale against it.
void prepareForSound(EngineState& state, const ControlValues& values, int64_t frames, int32_t bitDepth)
{
    applyGrainRate(state, values.grainRate);
    applyGrainSize(state, values.grainSize);
    applyJitter(state, values.jitter);
    applyScanRate(state, values.scanRate);
    applyBufferRate(state, values.bufferRate);
    applyAmpLevel(state, values.ampLevel);
    state.totalSamples = saturateToInt32(frames * 2);
    applyStart(state, values.start);
    applyEnd(state, values.end);
    const int32_t start = state.scanStart.load(std::memory_order_relaxed);
    state.scanPosLeft = start;
    state.scanPhase = 0.0f;
    // The right cursor is one sample after the left, on the same frame's right channel, because
    // start is always even.
    state.scanPosRight = start + 1;
    state.lastGrainTime = 0.0;
    state.bitDepth = bitDepth;
    state.live = nullptr;
}

} // namespace obrelle
