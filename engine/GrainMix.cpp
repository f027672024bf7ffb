// Grain-by-grain mixing across a block's frames. Each frame's sum is its own
// chain, so the loop over a grain's frames vectorises; the grains themselves are
// taken in list order, which keeps every 16-bit chain exactly as specified.
#include "engine/GrainMix.h"

#include <algorithm>
#include <cstring>

// The public entry points are built twice, for plain x86-64 and for AVX2; the
// dynamic loader picks one when the program starts. The helpers below are
// inlined into each, so they take on its instruction set.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define OBRELLE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define OBRELLE_CLONES
#endif
#define OBRELLE_INLINE inline __attribute__((always_inline))

namespace obrelle {

namespace {

OBRELLE_INLINE const StepPlan& planFor(MixScratch& s, float phase, float rate, std::size_t frames) noexcept
{
    for (std::size_t i = 0; i < s.planCount; ++i) {
        if (std::memcmp(&s.plans[i].startPhase, &phase, sizeof phase) == 0)
            return s.plans[i];
    }
    StepPlan& plan = s.plans[s.nextPlan];
    s.nextPlan = (s.nextPlan + 1) % MixScratch::kPlanSlots;
    if (s.planCount < MixScratch::kPlanSlots)
        ++s.planCount;

    plan.startPhase = phase;
    int64_t advance = 0;
    int64_t first = 0;
    bool uniform = true;
    for (std::size_t f = 0; f < frames; ++f) {
        plan.offsets[f] = static_cast<int32_t>(std::min<int64_t>(advance, INT32_MAX));
        const int64_t step = takeStep(phase, rate);
        if (f == 0)
            first = step;
        else if (step != first)
            uniform = false;
        advance += step;
    }
    plan.endPhase = phase;
    plan.advance = advance;
    plan.stride = uniform ? first : -1;
    return plan;
}

template <bool Saturate>
OBRELLE_INLINE void addSample(float& sum, int16_t sample, float env) noexcept
{
    float t = std::trunc(static_cast<float>(sample) * env + sum);
    if (Saturate) {
        // Selects rather than min/max, so that they become vector blends.
        t = t > -2147483648.0f ? t : -2147483648.0f;
        t = t < 2147483648.0f ? t : 2147483648.0f;
    }
    sum = t;
}

template <bool Saturate>
OBRELLE_INLINE void addSample(double& sum, int32_t sample, float env) noexcept
{
    sum += static_cast<double>(std::trunc(static_cast<float>(sample) * env));
}

// Runs go in groups of eight frames, each group one vector operation, so the
// compiler needs no alignment prologue for short runs; the tail goes singly.
template <bool Saturate, typename Sample, typename Sum, typename Read>
OBRELLE_INLINE void addFrames(Sum* __restrict sum, std::size_t n, float env, Read read) noexcept
{
    std::size_t f = 0;
    for (; f + 8 <= n; f += 8) {
        for (std::size_t j = 0; j < 8; ++j)
            addSample<Saturate>(sum[f + j], read(f + j), env);
    }
    for (; f < n; ++f)
        addSample<Saturate>(sum[f], read(f), env);
}

template <bool Saturate, typename Sample, typename Sum>
OBRELLE_INLINE void addRun(const Sample* __restrict src, int64_t stride, float env, Sum* __restrict sum,
                           std::size_t n) noexcept
{
    if (stride == 2) {
        addFrames<Saturate, Sample>(sum, n, env, [src](std::size_t f) { return src[2 * f]; });
    } else if (stride == 0) {
        const Sample v = src[0];
        addFrames<Saturate, Sample>(sum, n, env, [v](std::size_t) { return v; });
    } else {
        addFrames<Saturate, Sample>(sum, n, env,
                                    [src, stride](std::size_t f) { return src[static_cast<int64_t>(f) * stride]; });
    }
}

// One channel of a grain whose position does not wrap in this block: the read
// index runs base + offset, past the end of the buffer at most once.
template <bool Saturate, typename Sample, typename Sum>
OBRELLE_INLINE void addChannel(const Sample* samples, int32_t total, int32_t base, const StepPlan& plan, float env,
                               Sum* sum, std::size_t frames, int32_t* __restrict index) noexcept
{
    if (plan.stride >= 0) {
        const int64_t stride = plan.stride;
        const int64_t last = base + stride * static_cast<int64_t>(frames - 1);
        if (last < total) {
            addRun<Saturate>(samples + base, stride, env, sum, frames);
        } else {
            const auto split = static_cast<std::size_t>((total - base + stride - 1) / stride);
            addRun<Saturate>(samples + base, stride, env, sum, split);
            addRun<Saturate>(samples + (base + stride * static_cast<int64_t>(split) - total), stride, env,
                             sum + split, frames - split);
        }
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const int32_t i = base + plan.offsets[f];  // both below total: no overflow
        index[f] = i >= total ? i - total : i;
    }
    addFrames<Saturate, Sample>(sum, frames, env, [samples, index](std::size_t f) { return samples[index[f]]; });
}

// Two grains over the same run of frames, the first one's sum taken on by the
// second before it is stored: half the sum traffic of one grain at a time.
template <bool Saturate, typename Sample, typename Sum>
OBRELLE_INLINE void addPair(const Sample* __restrict a, const Sample* __restrict b, int64_t stride, float envA,
                            float envB, Sum* __restrict sum, std::size_t n) noexcept
{
    auto both = [&](Sum& acc, std::size_t f) {
        const int64_t at = static_cast<int64_t>(f) * stride;
        addSample<Saturate>(acc, a[at], envA);
        addSample<Saturate>(acc, b[at], envB);
    };
    std::size_t f = 0;
    if (stride == 2) {
        for (; f + 8 <= n; f += 8) {
            for (std::size_t j = 0; j < 8; ++j) {
                addSample<Saturate>(sum[f + j], a[2 * (f + j)], envA);
                addSample<Saturate>(sum[f + j], b[2 * (f + j)], envB);
            }
        }
    }
    for (; f < n; ++f)
        both(sum[f], f);
}

// Asks for the samples a grain a few places further on will read, so that
// they arrive from memory while the grains before it are mixed. A prefetch
// never faults, so the unwrapped index will do.
constexpr std::size_t kPrefetchAhead = 8;

OBRELLE_INLINE void prefetchReads(const MixBlock& b, const void* samples, std::size_t sampleSize,
                                  std::size_t i) noexcept
{
    if (i + kPrefetchAhead < b.count) {
        const Grain& g = b.grains[i + kPrefetchAhead];
        const char* base = static_cast<const char*>(samples);
        __builtin_prefetch(base + (int64_t{g.posLeft} + g.jitterLeft) * static_cast<int64_t>(sampleSize));
        __builtin_prefetch(base + (int64_t{g.posRight} + g.jitterRight) * static_cast<int64_t>(sampleSize));
    }
}

// What the mix needs of one grain in this block.
struct GrainRead {
    Grain* grain;
    const StepPlan* plan;
    bool wraps;      // its position wraps: frame by frame
    bool straight;   // strided, and neither channel's index passes the end
    int32_t baseL;
    int32_t baseR;
};

OBRELLE_INLINE GrainRead readFor(Grain& g, MixScratch& s, float rate, int32_t total, std::size_t frames) noexcept
{
    GrainRead r{&g, &planFor(s, g.phase, rate, frames), false, false, 0, 0};
    const int64_t advance = r.plan->advance;
    if (!(advance < total && g.posLeft + advance < total && g.posRight + advance < total)) {
        r.wraps = true;
        return r;
    }
    r.baseL = wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total);
    r.baseR = wrapIndex(int64_t{g.posRight} + g.jitterRight, total);
    const int64_t span = r.plan->stride * static_cast<int64_t>(frames - 1);
    r.straight = r.plan->stride >= 0 && r.baseL + span < total && r.baseR + span < total;
    return r;
}

template <bool Saturate, typename Sample, typename Sum>
OBRELLE_INLINE void addGrain(const GrainRead& r, const Sample* samples, Sum* sumL, Sum* sumR, float rate,
                             int32_t total, std::size_t frames, int32_t* index) noexcept
{
    Grain& g = *r.grain;
    if (r.wraps) {
        for (std::size_t f = 0; f < frames; ++f) {
            addSample<Saturate>(sumL[f], samples[wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total)], g.envelope);
            addSample<Saturate>(sumR[f], samples[wrapIndex(int64_t{g.posRight} + g.jitterRight, total)], g.envelope);
            advanceGrain(g, rate, total);
        }
        return;
    }
    addChannel<Saturate>(samples, total, r.baseL, *r.plan, g.envelope, sumL, frames, index);
    addChannel<Saturate>(samples, total, r.baseR, *r.plan, g.envelope, sumR, frames, index);
}

OBRELLE_INLINE void moveOn(const GrainRead& r) noexcept
{
    if (r.wraps)
        return;  // moved frame by frame already
    Grain& g = *r.grain;
    g.posLeft = static_cast<int32_t>(g.posLeft + r.plan->advance);
    g.posRight = static_cast<int32_t>(g.posRight + r.plan->advance);
    g.phase = r.plan->endPhase;
}

template <bool Saturate, typename Sample, typename Sum>
OBRELLE_INLINE std::size_t mixAll(const MixBlock& b, const Sample* samples, Sum* sumL, Sum* sumR,
                                  MixScratch& s) noexcept
{
    std::size_t ended = 0;
    const std::size_t frames = b.frames;
    const int32_t total = b.total;
    for (std::size_t f = 0; f < frames; ++f)
        sumL[f] = sumR[f] = Sum{0};
    s.planCount = 0;  // plans hold for one block: the rate and length are its own
    s.nextPlan = 0;
    auto live = [&](Grain& g) {
        if (b.weigh && !weighGrain(g, b.now, b.half)) {
            ++ended;
            return false;
        }
        return true;
    };
    std::size_t i = 0;
    while (i < b.count) {
        prefetchReads(b, samples, sizeof(Sample), i);
        prefetchReads(b, samples, sizeof(Sample), i + 1);
        Grain& g = b.grains[i++];
        if (!live(g))
            continue;
        const GrainRead first = readFor(g, s, b.rate, total, frames);
        // The next live grain may go with this one when both read straight runs
        // of the same stride; grains in between that ended add nothing.
        bool taken = false;
        while (first.straight && !taken && i < b.count) {
            Grain& h = b.grains[i++];
            if (!live(h))
                continue;
            const GrainRead second = readFor(h, s, b.rate, total, frames);
            if (second.straight && second.plan->stride == first.plan->stride) {
                const int64_t stride = first.plan->stride;
                addPair<Saturate>(samples + first.baseL, samples + second.baseL, stride, g.envelope, h.envelope, sumL,
                                  frames);
                addPair<Saturate>(samples + first.baseR, samples + second.baseR, stride, g.envelope, h.envelope, sumR,
                                  frames);
            } else {
                addGrain<Saturate>(first, samples, sumL, sumR, b.rate, total, frames, s.index);
                addGrain<Saturate>(second, samples, sumL, sumR, b.rate, total, frames, s.index);
            }
            moveOn(second);
            taken = true;
        }
        if (!taken)
            addGrain<Saturate>(first, samples, sumL, sumR, b.rate, total, frames, s.index);
        moveOn(first);
    }
    return ended;
}

// Blocks of fewer than eight frames: too short to vectorise across frames, so
// each frame's sums stay in registers for the whole pass over the grains.
template <bool Saturate, std::size_t N, typename Sample, typename Sum>
OBRELLE_INLINE std::size_t mixFew(const MixBlock& b, const Sample* samples, Sum* sumL, Sum* sumR,
                                  MixScratch& s) noexcept
{
    std::size_t ended = 0;
    const int32_t total = b.total;
    Sum accL[N] = {};
    Sum accR[N] = {};
    s.planCount = 0;
    s.nextPlan = 0;
    for (std::size_t i = 0; i < b.count; ++i) {
        prefetchReads(b, samples, sizeof(Sample), i);
        Grain& g = b.grains[i];
        if (b.weigh && !weighGrain(g, b.now, b.half)) {
            ++ended;
            continue;
        }
        const StepPlan& plan = planFor(s, g.phase, b.rate, N);
        const int64_t left = int64_t{g.posLeft} + plan.advance;
        const int64_t right = int64_t{g.posRight} + plan.advance;
        if (plan.advance < total && left < total && right < total) {
            const int32_t baseL = wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total);
            const int32_t baseR = wrapIndex(int64_t{g.posRight} + g.jitterRight, total);
#pragma GCC unroll 8
            for (std::size_t j = 0; j < N; ++j) {
                const int32_t iL = baseL + plan.offsets[j];  // both below total: no overflow
                const int32_t iR = baseR + plan.offsets[j];
                addSample<Saturate>(accL[j], samples[iL >= total ? iL - total : iL], g.envelope);
                addSample<Saturate>(accR[j], samples[iR >= total ? iR - total : iR], g.envelope);
            }
            g.posLeft = static_cast<int32_t>(left);
            g.posRight = static_cast<int32_t>(right);
            g.phase = plan.endPhase;
            continue;
        }
#pragma GCC unroll 8
        for (std::size_t j = 0; j < N; ++j) {
            addSample<Saturate>(accL[j], samples[wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total)], g.envelope);
            addSample<Saturate>(accR[j], samples[wrapIndex(int64_t{g.posRight} + g.jitterRight, total)], g.envelope);
            advanceGrain(g, b.rate, total);
        }
    }
#pragma GCC unroll 8
    for (std::size_t j = 0; j < N; ++j) {
        sumL[j] = accL[j];
        sumR[j] = accR[j];
    }
    return ended;
}

template <bool Saturate, typename Sample, typename Sum>
OBRELLE_INLINE std::size_t mixBlock(const MixBlock& b, const Sample* samples, Sum* sumL, Sum* sumR, MixScratch& s) noexcept
{
    switch (b.frames) {
    case 1: return mixFew<Saturate, 1>(b, samples, sumL, sumR, s);
    case 2: return mixFew<Saturate, 2>(b, samples, sumL, sumR, s);
    case 3: return mixFew<Saturate, 3>(b, samples, sumL, sumR, s);
    case 4: return mixFew<Saturate, 4>(b, samples, sumL, sumR, s);
    case 5: return mixFew<Saturate, 5>(b, samples, sumL, sumR, s);
    case 6: return mixFew<Saturate, 6>(b, samples, sumL, sumR, s);
    case 7: return mixFew<Saturate, 7>(b, samples, sumL, sumR, s);
    default: return mixAll<Saturate>(b, samples, sumL, sumR, s);
    }
}

template <typename Sample, typename Sum>
void fadeAll(const MixBlock& b, FadingGrain* grains, std::size_t count, const Sample* samples, Sum* sumL,
             Sum* sumR) noexcept
{
    for (std::size_t i = 0; i < count; ++i) {
        FadingGrain& fg = grains[i];
        Grain& g = fg.grain;
        if (b.weigh && !weighGrain(g, b.now, b.half))
            fg.left = 0;
        const std::size_t n = std::min<std::size_t>(b.frames, static_cast<std::size_t>(std::max(fg.left, 0)));
        for (std::size_t f = 0; f < n; ++f) {
            const float weight = g.envelope * (static_cast<float>(fg.left) * fg.step);
            addSample<true>(sumL[f], samples[wrapIndex(int64_t{g.posLeft} + g.jitterLeft, b.total)], weight);
            addSample<true>(sumR[f], samples[wrapIndex(int64_t{g.posRight} + g.jitterRight, b.total)], weight);
            advanceGrain(g, fg.rate, b.total);
            --fg.left;
        }
    }
}

} // namespace

void mixFading(const MixBlock& block, FadingGrain* grains, std::size_t count, const int16_t* samples, float* sumL,
               float* sumR) noexcept OBRELLE_REALTIME
{
    fadeAll(block, grains, count, samples, sumL, sumR);
}

void mixFading(const MixBlock& block, FadingGrain* grains, std::size_t count, const int32_t* samples, double* sumL,
               double* sumR) noexcept OBRELLE_REALTIME
{
    fadeAll(block, grains, count, samples, sumL, sumR);
}

OBRELLE_CLONES
std::size_t mixGrains(const MixBlock& block, const int16_t* samples, float* sumL, float* sumR,
                      MixScratch& scratch) noexcept OBRELLE_REALTIME
{
    if (block.count > kSaturationFreeGrains)
        return mixBlock<true>(block, samples, sumL, sumR, scratch);
    return mixBlock<false>(block, samples, sumL, sumR, scratch);
}

OBRELLE_CLONES
std::size_t mixGrains(const MixBlock& block, const int32_t* samples, double* sumL, double* sumR,
                      MixScratch& scratch) noexcept OBRELLE_REALTIME
{
    return mixBlock<false>(block, samples, sumL, sumR, scratch);
}

} // namespace obrelle
