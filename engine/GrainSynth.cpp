// Grain synthesis, one buffer at a time. The envelope is taken from the buffer's
// time, so it is constant within a buffer: grains are removed, started and
// weighted once per buffer, then mixed grain by grain across the buffer's
// frames. Each frame's 16-bit sum still runs through the grains in list order.
#include "engine/GrainSynth.h"

#include "engine/Convert.h"
#include "engine/GrainMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace obrelle {

namespace {

constexpr float kRecovery = 1.1f;
constexpr int32_t kLimit16 = 31767;
constexpr int64_t kLimit24 = 2081992137;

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
    : grains_(2 * std::max<std::size_t>(grainCapacity, 1)), capacity_(grainCapacity),
      sum16L_(kBlockFrames), sum16R_(kBlockFrames), sum24L_(kBlockFrames), sum24R_(kBlockFrames),
      scratch_(std::make_unique<MixScratch>())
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
    dropEndedGrains(p, now);
    const double half = static_cast<double>(p.grainSize) * 0.5;
    std::size_t ended = 0;

    for (unsigned long done = 0; done < frameCount;) {
        const std::size_t frames = std::min<std::size_t>(kBlockFrames, frameCount - done);
        bool overloaded;
        const MixBlock block{grains_.data() + head_, count_, total, p.bufferRate, frames, done == 0, now, half};
        if (wide) {
            ended += mixGrains(block, state.samples32.get(), sum24L_.data(), sum24R_.data(), *scratch_);
            overloaded = outputBlock24(state, p, static_cast<int32_t*>(output) + 2 * done, frames);
        } else {
            ended += mixGrains(block, state.samples16.get(), sum16L_.data(), sum16R_.data(), *scratch_);
            overloaded = outputBlock16(state, p, static_cast<int16_t*>(output) + 2 * done, frames);
        }
        report.overloaded = report.overloaded || overloaded;
        if (ended > 0) {
            // Grains that ended out of order (the clock was set back): they
            // were left out of the mix; take them out before the next block.
            removeEndedGrains(p, now);
            ended = 0;
        }
        done += frames;
    }
    report.liveGrains = count_;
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
    if (count_ == capacity_)
        return false;  // the store is full: this grain is skipped, never allocated
    if (head_ + count_ == grains_.size()) {
        // The live run has reached the end of the store: move it to the front.
        // The store holds twice the capacity, so this happens at most once per
        // capacity's worth of grains started.
        std::memmove(grains_.data(), grains_.data() + head_, count_ * sizeof(Grain));
        head_ = 0;
    }
    Grain& g = grains_[head_ + count_++];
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
void GrainSynth::dropEndedGrains(const Params& p, double now) noexcept OBRELLE_REALTIME
{
    const double half = static_cast<double>(p.grainSize) * 0.5;
    if (!(half > 0.0)) {
        // Grains of no length (size 0, or a negative size from a hand-edited
        // preset) contribute nothing and go at once.
        head_ += count_;
        count_ = 0;
        return;
    }
    // Grains start in time order and share one size, so the ones that have
    // ended are the oldest: they leave from the front, and nothing moves.
    while (count_ > 0 && !weighGrain(grains_[head_], now, half)) {
        ++head_;
        --count_;
    }
}

void GrainSynth::removeEndedGrains(const Params& p, double now) noexcept OBRELLE_REALTIME
{
    const double half = static_cast<double>(p.grainSize) * 0.5;
    Grain* grains = grains_.data() + head_;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Grain& g = grains[i];
        const bool ended = !(half + g.startTime > now) && g.envelope < 0.0f;
        if (!ended)
            grains[kept++] = g;
    }
    count_ = kept;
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
