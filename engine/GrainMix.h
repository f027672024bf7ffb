// The grain mix of one block of frames: every live grain added, in list order,
// into each frame's sums, its read positions moved on. The heart of the engine's
// cost, built for the baseline processor and, where present, AVX2.
#pragma once

#include "engine/Grain.h"
#include "engine/Realtime.h"

#include <cstddef>
#include <cstdint>

namespace obrelle {

// Frames mixed at a time; longer buffers are mixed in several blocks.
constexpr std::size_t kBlockFrames = 256;

// Up to this many grains a 16-bit sum stays below 2^31 in magnitude: each adds
// at most 32768 x |envelope|, and the envelope exceeds 1 by a rounding error at
// most. Past it the sums are saturated as the 32-bit sum would be.
constexpr std::size_t kSaturationFreeGrains = 60000;

// How a read position moves over one block from a given phase. Grains that
// share a phase share the plan; with a whole-number rate, all of them do.
struct StepPlan {
    float startPhase;
    float endPhase;
    int64_t advance;  // samples moved over the block
    int64_t stride;   // the step of every frame, or -1 when steps differ
    int32_t offsets[kBlockFrames];  // samples moved before each frame
};

// Working memory of the mix, prepared once and reused by every block.
struct MixScratch {
    static constexpr std::size_t kPlanSlots = 4;
    StepPlan plans[kPlanSlots];
    std::size_t planCount = 0;
    std::size_t nextPlan = 0;
    int32_t index[kBlockFrames];
};

struct MixBlock {
    Grain* grains;
    std::size_t count;
    int32_t total;       // samples in the source, > 0
    float rate;          // bufferRate
    std::size_t frames;  // 1..kBlockFrames
    // The first block of a buffer also weighs each grain for the buffer (the
    // envelope is constant within it): `now` is the buffer's time and `half`
    // half the grain size, > 0.
    bool weigh;
    double now;
    double half;
};

// The envelope of a grain at time `now`, stored in the grain; false when the
// grain has ended (its falling half has gone below zero).
inline bool weighGrain(Grain& g, double now, double half) noexcept
{
    const double e = (now - g.startTime) / half;
    if (half + g.startTime > now) {
        g.envelope = static_cast<float>(e);
        return true;
    }
    g.envelope = static_cast<float>(1.0 - (e - 1.0));
    return !(g.envelope < 0.0f);
}

// A grain ended early by the live source: it fades out over its last frames
// instead of stopping dead, at the rate it was reading when its fade began.
struct FadingGrain {
    Grain grain;
    float rate;    // bufferRate of its fade
    float step;    // what its weight loses per frame: 1 / the fade's length
    int32_t left;  // frames of the fade still to play; 0 when it has ended
};

// 16-bit: sums are the float image of the truncated 32-bit sum,
// sum = truncate(float(sample) x envelope + sum). 24-bit: sums are whole
// numbers held exactly in double, sum += truncate(float(sample) x envelope).
// Both overwrite the first `frames` sums. A grain found ended while weighing
// contributes nothing and is left as it is; the result is how many were found,
// for the caller to remove.
std::size_t mixGrains(const MixBlock& block, const int16_t* samples, float* sumL, float* sumR,
                      MixScratch& scratch) noexcept OBRELLE_REALTIME;
std::size_t mixGrains(const MixBlock& block, const int32_t* samples, double* sumL, double* sumR,
                      MixScratch& scratch) noexcept OBRELLE_REALTIME;

// Adds fading grains into sums that already hold the block's mix, frame by
// frame, each weighted by its envelope times left x step. Only block.grains
// is ignored. A grain whose fade or envelope ends gets left 0, for the caller
// to remove.
void mixFading(const MixBlock& block, FadingGrain* grains, std::size_t count, const int16_t* samples, float* sumL,
               float* sumR) noexcept OBRELLE_REALTIME;
void mixFading(const MixBlock& block, FadingGrain* grains, std::size_t count, const int32_t* samples, double* sumL,
               double* sumR) noexcept OBRELLE_REALTIME;

} // namespace obrelle
