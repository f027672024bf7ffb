// Grain synthesis, one buffer at a time. The envelope is taken from the buffer's
// time, so it is constant within a buffer: grains are removed, started and
// weighted once per buffer, then mixed grain by grain across the buffer's
// frames. Each frame's 16-bit sum still runs through the grains in list order.
#include "engine/GrainSynth.h"

#include "engine/Convert.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace obrelle {

namespace {

constexpr float kRecovery = 1.1f;
constexpr int32_t kLimit16 = 31767;
constexpr int64_t kOverload16 = 32767;
constexpr int64_t kLimit24 = 2081992137;
constexpr int64_t kOverload24 = 2146383647;

// The float image of a saturated int32: what converting the sum back gives.
inline float clampSum16(float x) noexcept
{
    return std::min(std::max(x, -2147483648.0f), 2147483648.0f);
}

// Carries a read or scan position by whole frames: phase += rate, and the
// whole part of the phase becomes the step (always even, in samples).
inline int64_t takeStep(float& phase, float rate) noexcept
{
    phase = phase + rate;
    if (phase >= 1.0f) {
        const float k = std::floor(phase);
        phase = phase - k;
        return 2 * truncToInt64(k);
    }
    return 0;
}

inline void advanceGrain(Grain& g, float rate, int32_t total) noexcept
{
    const int64_t step = takeStep(g.phase, rate);
    const int64_t left = int64_t{g.posLeft} + step;
    g.posLeft = left >= total ? 0 : static_cast<int32_t>(left);
    const int64_t right = int64_t{g.posRight} + step;
    g.posRight = right >= total ? 1 : static_cast<int32_t>(right);
}

inline void limiterRecover(float& gain) noexcept
{
    if (gain < 1.0f) {
        gain = gain * kRecovery;
        if (gain > 1.0f)
            gain = 1.0f;
    }
}

} // namespace

GrainSynth::GrainSynth(std::size_t grainCapacity)
    : grains_(grainCapacity),
      sum16L_(kBlockFrames), sum16R_(kBlockFrames), sum24L_(kBlockFrames), sum24R_(kBlockFrames)
{
}

void GrainSynth::seed(uint32_t s) noexcept
{
    random_.seed(s);
    seeded_ = true;
}

void GrainSynth::setClock(double seconds) noexcept
{
    clockBase_ = seconds;
    framesSinceBase_ = 0;
}

void GrainSynth::beginStream(double sampleRate) noexcept
{
    setClock(now());
    if (sampleRate > 0.0)
        sampleRate_ = sampleRate;
}

double GrainSynth::now() const noexcept
{
    return clockBase_ + static_cast<double>(framesSinceBase_) / sampleRate_;
}

BufferReport GrainSynth::render(EngineState& state, void* output, unsigned long frameCount) noexcept OBRELLE_REALTIME
{
    BufferReport report;
    if (!seeded_) {
        random_.seed(static_cast<uint32_t>(std::time(nullptr)));
        seeded_ = true;
    }
    const double now = this->now();
    framesSinceBase_ += static_cast<int64_t>(frameCount);

    const bool wide = state.bitDepth != kBitDepth16;
    const int32_t total = state.totalSamples;
    const bool haveSound = total > 0 && (wide ? state.samples32 != nullptr : state.samples16 != nullptr);
    if (!haveSound) {
        const std::size_t bytes = frameCount * 2 * (wide ? sizeof(int32_t) : sizeof(int16_t));
        std::fill_n(static_cast<unsigned char*>(output), bytes, static_cast<unsigned char>(0));
        return report;
    }

    Params p;
    p.grainSize = state.grainSize.load(std::memory_order_relaxed);
    p.grainInterval = state.grainInterval.load(std::memory_order_relaxed);
    p.jitter = state.jitter.load(std::memory_order_relaxed);
    p.scanRate = state.scanRate.load(std::memory_order_relaxed);
    p.ampLevel = state.ampLevel.load(std::memory_order_relaxed);
    p.bufferRate = state.bufferRate.load(std::memory_order_relaxed);
    p.scanStart = state.scanStart.load(std::memory_order_relaxed);
    p.scanEnd = state.scanEnd.load(std::memory_order_relaxed);
    p.limiterOn = state.limiterOn.load(std::memory_order_relaxed);

    report.grainSkipped = !startGrainIfDue(state, p, now);
    updateEnvelopes(p, now);
    report.liveGrains = count_;

    for (unsigned long done = 0; done < frameCount;) {
        const std::size_t frames = std::min<std::size_t>(kBlockFrames, frameCount - done);
        bool overloaded;
        if (wide) {
            mixBlock24(state.samples32.get(), total, p.bufferRate, frames);
            overloaded = outputBlock24(state, p, static_cast<int32_t*>(output) + 2 * done, frames);
        } else {
            mixBlock16(state.samples16.get(), total, p.bufferRate, frames);
            overloaded = outputBlock16(state, p, static_cast<int16_t*>(output) + 2 * done, frames);
        }
        report.overloaded = report.overloaded || overloaded;
        done += frames;
    }
    advanceScan(state, p, frameCount);
    return report;
}

bool GrainSynth::startGrainIfDue(EngineState& state, const Params& p, double now) noexcept OBRELLE_REALTIME
{
    if (!(state.lastGrainTime == 0.0 || now - state.lastGrainTime >= p.grainInterval))
        return true;
    state.lastGrainTime = now;
    const float r1 = random_.nextUnit();
    const float r2 = random_.nextUnit();
    if (count_ == grains_.size())
        return false;  // the store is full: this grain is skipped, never allocated
    Grain& g = grains_[count_++];
    g.startTime = now;
    const float spread = static_cast<float>(state.totalSamples) * p.jitter;
    g.jitterLeft = truncToInt32(spread * r1);
    g.jitterRight = truncToInt32(spread * r2);
    g.envelope = 0.0f;
    g.posLeft = state.scanPosLeft;
    g.posRight = state.scanPosRight;
    g.phase = 0.0f;
    return true;
}

// Weighs every grain for this buffer and removes, keeping the order, the ones
// whose falling half has gone below zero. A grain of no length (size 0, or a
// negative size from a hand-edited preset) contributes nothing and goes at once.
void GrainSynth::updateEnvelopes(const Params& p, double now) noexcept OBRELLE_REALTIME
{
    const double half = static_cast<double>(p.grainSize) * 0.5;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        Grain& g = grains_[i];
        if (!(half > 0.0))
            continue;
        const double e = (now - g.startTime) / half;
        if (half + g.startTime > now) {
            g.envelope = static_cast<float>(e);
        } else {
            g.envelope = static_cast<float>(1.0 - (e - 1.0));
            if (g.envelope < 0.0f)
                continue;
        }
        if (kept != i)
            grains_[kept] = g;
        ++kept;
    }
    count_ = kept;
}

void GrainSynth::mixBlock16(const int16_t* samples, int32_t total, float rate, std::size_t frames) noexcept OBRELLE_REALTIME
{
    float* sumL = sum16L_.data();
    float* sumR = sum16R_.data();
    std::fill_n(sumL, frames, 0.0f);
    std::fill_n(sumR, frames, 0.0f);
    for (std::size_t i = 0; i < count_; ++i) {
        Grain& g = grains_[i];
        const float env = g.envelope;
        for (std::size_t f = 0; f < frames; ++f) {
            const int32_t idxL = wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total);
            const int32_t idxR = wrapIndex(int64_t{g.posRight} + g.jitterRight, total);
            sumL[f] = clampSum16(std::trunc(static_cast<float>(samples[idxL]) * env + sumL[f]));
            sumR[f] = clampSum16(std::trunc(static_cast<float>(samples[idxR]) * env + sumR[f]));
            advanceGrain(g, rate, total);
        }
    }
}

void GrainSynth::mixBlock24(const int32_t* samples, int32_t total, float rate, std::size_t frames) noexcept OBRELLE_REALTIME
{
    double* sumL = sum24L_.data();
    double* sumR = sum24R_.data();
    std::fill_n(sumL, frames, 0.0);
    std::fill_n(sumR, frames, 0.0);
    for (std::size_t i = 0; i < count_; ++i) {
        Grain& g = grains_[i];
        const float env = g.envelope;
        for (std::size_t f = 0; f < frames; ++f) {
            const int32_t idxL = wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total);
            const int32_t idxR = wrapIndex(int64_t{g.posRight} + g.jitterRight, total);
            sumL[f] += std::trunc(static_cast<float>(samples[idxL]) * env);
            sumR[f] += std::trunc(static_cast<float>(samples[idxR]) * env);
            advanceGrain(g, rate, total);
        }
    }
}

bool GrainSynth::outputBlock16(EngineState& state, const Params& p, int16_t* out, std::size_t frames) noexcept OBRELLE_REALTIME
{
    bool overloaded = false;
    float gain = state.limiterGain;
    for (std::size_t f = 0; f < frames; ++f) {
        int32_t left = truncToInt32(sum16L_[f] * p.ampLevel);
        int32_t right = truncToInt32(sum16R_[f] * p.ampLevel);
        if (p.limiterOn) {
            limiterRecover(gain);
            const int64_t peak = std::max(magnitude(left), magnitude(right));
            if (peak > kLimit16)
                gain = static_cast<float>(kLimit16) / static_cast<float>(peak);
            left = truncToInt32(static_cast<float>(left) * gain);
            right = truncToInt32(static_cast<float>(right) * gain);
        }
        out[2 * f] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(left)));
        out[2 * f + 1] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(right)));
        if (magnitude(left) >= kOverload16 || magnitude(right) >= kOverload16)
            overloaded = true;
    }
    state.limiterGain = gain;
    if (overloaded && !state.clipFlag.exchange(true, std::memory_order_relaxed))
        state.clipRepaintRequested.store(true, std::memory_order_relaxed);
    return overloaded;
}

bool GrainSynth::outputBlock24(EngineState& state, const Params& p, int32_t* out, std::size_t frames) noexcept OBRELLE_REALTIME
{
    bool overloaded = false;
    float gain = state.limiterGain;
    for (std::size_t f = 0; f < frames; ++f) {
        // The sums are whole numbers; float() of them rounds as float(int64) would.
        int64_t left = truncToInt64(p.ampLevel * static_cast<float>(sum24L_[f]));
        int64_t right = truncToInt64(p.ampLevel * static_cast<float>(sum24R_[f]));
        if (p.limiterOn) {
            limiterRecover(gain);
            const int64_t peak = std::max(magnitude(left), magnitude(right));
            if (peak > kLimit24)
                gain = static_cast<float>(static_cast<double>(kLimit24) / static_cast<double>(peak));
            left = truncToInt64(gain * static_cast<float>(left));
            right = truncToInt64(gain * static_cast<float>(right));
        }
        out[2 * f] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(left)));
        out[2 * f + 1] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(right)));
        if (magnitude(left) >= kOverload24 || magnitude(right) >= kOverload24)
            overloaded = true;
    }
    state.limiterGain = gain;
    if (overloaded && !state.clipFlag.exchange(true, std::memory_order_relaxed))
        state.clipRepaintRequested.store(true, std::memory_order_relaxed);
    return overloaded;
}

void GrainSynth::advanceScan(EngineState& state, const Params& p, unsigned long frames) noexcept OBRELLE_REALTIME
{
    const int64_t start = p.scanStart;
    const int64_t end = p.scanEnd;
    const bool backward = end < start;
    for (unsigned long f = 0; f < frames; ++f) {
        const int64_t step = takeStep(state.scanPhase, p.scanRate);
        if (backward) {
            const int64_t left = int64_t{state.scanPosLeft} - step;
            state.scanPosLeft = left <= end ? static_cast<int32_t>(start) : static_cast<int32_t>(left);
            const int64_t right = int64_t{state.scanPosRight} - step;
            state.scanPosRight = right <= end ? saturateToInt32(start + 1) : static_cast<int32_t>(right);
        } else {
            const int64_t left = int64_t{state.scanPosLeft} + step;
            state.scanPosLeft = left >= end ? static_cast<int32_t>(start) : static_cast<int32_t>(left);
            const int64_t right = int64_t{state.scanPosRight} + step;
            state.scanPosRight = right >= end ? saturateToInt32(start + 1) : static_cast<int32_t>(right);
        }
    }
}

} // namespace obrelle

namespace obrelle {

GrainSynth& processSynth()
{
    static GrainSynth synth;
    return synth;
}

} // namespace obrelle
