// Grain synthesis, one buffer at a time. The envelope is taken from the buffer's
// time, so it is constant within a buffer: grains are removed, started and
// weighted once per buffer, then mixed grain by grain across the buffer's
// frames. Each frame's 16-bit sum still runs through the grains in list order.
#include "engine/GrainSynth.h"

#include "engine/Convert.h"
#include "engine/GrainMix.h"
#include "engine/LiveAges.h"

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
      fading_(std::max<std::size_t>(grainCapacity, 1)), sum16L_(kBlockFrames), sum16R_(kBlockFrames),
      sum24L_(kBlockFrames), sum24R_(kBlockFrames),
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

    const bool wide = state.bitDepth != kBitDepth16;
    int32_t total = state.totalSamples;
    int32_t spreadTotal = total;
    if (state.live) {
        total = beginLiveBuffer(state, *state.live, p, frameCount);
        spreadTotal = saturateToInt32(2 * state.live->filledNow_);
    }
    const bool haveSound = total > 0 && (wide ? state.samples32 != nullptr : state.samples16 != nullptr);
    if (!haveSound) {
        const std::size_t bytes = frameCount * 2 * (wide ? sizeof(int32_t) : sizeof(int16_t));
        std::fill_n(static_cast<unsigned char*>(output), bytes, static_cast<unsigned char>(0));
        return report;
    }

    report.grainSkipped = !startGrainIfDue(state, p, now, spreadTotal, frameCount);
    dropEndedGrains(p, now);
    const double half = static_cast<double>(p.grainSize) * 0.5;
    std::size_t ended = 0;

    for (unsigned long done = 0; done < frameCount;) {
        const std::size_t frames = std::min<std::size_t>(kBlockFrames, frameCount - done);
        bool overloaded;
        const MixBlock block{grains_.data() + head_, count_, total, p.bufferRate, frames, done == 0, now, half};
        if (wide) {
            ended += mixGrains(block, state.samples32.get(), sum24L_.data(), sum24R_.data(), *scratch_);
            if (fadingCount_ > 0)
                mixFading(block, fading_.data(), fadingCount_, state.samples32.get(), sum24L_.data(),
                          sum24R_.data());
            overloaded = outputBlock24(state, p, static_cast<int32_t*>(output) + 2 * done, frames);
        } else {
            ended += mixGrains(block, state.samples16.get(), sum16L_.data(), sum16R_.data(), *scratch_);
            if (fadingCount_ > 0)
                mixFading(block, fading_.data(), fadingCount_, state.samples16.get(), sum16L_.data(),
                          sum16R_.data());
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
    if (fadingCount_ > 0) {
        // Faded out, or ended by their envelope.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < fadingCount_; ++i) {
            if (fading_[i].left > 0)
                fading_[kept++] = fading_[i];
        }
        fadingCount_ = kept;
    }
    report.liveGrains = count_;
    if (state.live)
        advanceLiveScan(state, *state.live, p, frameCount);
    else
        advanceScan(state, p, frameCount);
    return report;
}

bool GrainSynth::startGrainIfDue(EngineState& state, const Params& p, double now, int32_t spreadTotal,
                                 unsigned long frames) noexcept OBRELLE_REALTIME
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
    const float spread = static_cast<float>(spreadTotal) * p.jitter;
    g.jitterLeft = truncToInt32(spread * r1);
    g.jitterRight = truncToInt32(spread * r2);
    g.envelope = 0.0f;
    g.posLeft = state.scanPosLeft;
    g.posRight = state.scanPosRight;
    g.phase = 0.0f;
    if (state.live)
        placeLiveGrain(g, *state.live, p, frames);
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
        fadingCount_ = 0;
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

namespace {

// A double clamped to where int64 arithmetic on frame counts stays exact.
inline int64_t framesOf(double v) noexcept
{
    constexpr double kFar = 4.0e18;
    if (!(v == v))
        return 0;
    return static_cast<int64_t>(std::clamp(v, -kFar, kFar));
}

// The most frames a read moves over `frames` at `rate`, from any phase, with
// one to spare for the float steps' rounding. Where it ends must have arrived
// too: that is where the next buffer's check starts from.
inline int64_t readAhead(float rate, int64_t frames) noexcept
{
    if (!(rate > 0.0f))
        return 1;
    return framesOf(std::floor(1.0 + static_cast<double>(rate) * static_cast<double>(frames))) + 1;
}

// Ages are counted back from the newest frame after this buffer's write (0).
// The ages a grain's next read may be at to read `horizon` more frames at
// `rate` whatever the input does: no further past the newest frame should no
// more arrive, and not onto a frame the writer reaches should one engine
// buffer arrive per buffer (each written before its buffer's reads).
struct AgeRange {
    int64_t least;
    int64_t most;
};

inline AgeRange agesFor(int64_t horizon, float rate, int64_t buffer, int64_t heldAfter, int64_t capacity) noexcept
{
    int64_t most = heldAfter - 1;
    const int64_t later = (horizon - 1) / buffer * buffer;  // written by the later buffers
    if (later > 0 && rate < 1.0f) {
        const int64_t read = framesOf(std::floor(static_cast<double>(std::max(rate, 0.0f)) * static_cast<double>(later)));
        most = std::min(most, capacity - 2 - (later - read));
    }
    return {readAhead(rate, horizon), most};
}

} // namespace

GrainSynth::LiveScan GrainSynth::liveScan(const LiveSource& live, int32_t scanStart,
                                          int32_t scanEnd) noexcept OBRELLE_REALTIME
{
    const int64_t oldest = live.writtenNow_ - live.filledNow_;
    const AgeWindow w = ageWindow(scanStart, scanEnd, live.filledNow_, live.capacity_);
    return {w.start, w.end, oldest, live.scanFrame_ - oldest};
}

int64_t GrainSynth::fadeFrames() const noexcept OBRELLE_REALTIME
{
    return std::max<int64_t>(1, framesOf(std::ceil(LiveSource::kFadeSeconds * sampleRate_)));
}

int32_t GrainSynth::beginLiveBuffer(EngineState& state, LiveSource& live, const Params& p,
                                    unsigned long frames) noexcept OBRELLE_REALTIME
{
    const bool frozen = live.freeze.load(std::memory_order_relaxed);
    const std::size_t incoming = live.beginBuffer(frames, frozen);
    // Checked at the rate this buffer's grains read at.
    if (!frozen)
        keepGrainsInRing(live, p.bufferRate, incoming, frames);
    lastRate_ = p.bufferRate;
    live.write(state, incoming);

    const int64_t capacity = live.capacity_;
    const int64_t held = live.filledNow_;
    // Frozen before the ring first filled: the still sound is the frames held,
    // and grains wrap at its end as at a file's.
    live.mixTotal_ = static_cast<int32_t>(2 * (frozen && held < capacity ? held : capacity));
    if (held == 0)
        return 0;

    // The sound has aged under the scan: keep the scan in the window.
    LiveScan scan = liveScan(live, p.scanStart, p.scanEnd);
    if (!live.scanPlaced_) {
        // The first frames: the scan starts at Start, as on a loaded sound.
        live.scanPlaced_ = true;
        scan.at = scan.start;
    } else if (scan.end < scan.start) {
        if (scan.at <= scan.end)
            scan.at = scan.start;
    } else if (scan.at < scan.start) {
        scan.at = std::max(scan.start, scan.end - 1);
    } else if (scan.at >= scan.end) {
        scan.at = scan.start;
    }
    moveLiveScan(state, live, scan);
    return live.mixTotal_;
}

void GrainSynth::moveLiveScan(EngineState& state, LiveSource& live, const LiveScan& scan) noexcept OBRELLE_REALTIME
{
    live.scanFrame_ = scan.oldest + std::clamp<int64_t>(scan.at, 0, live.filledNow_ - 1);
    const auto index = static_cast<int32_t>(2 * ringIndex(live.scanFrame_, live.capacity_));
    state.scanPosLeft = index;
    state.scanPosRight = index + 1;
}

// Before the write, every grain's next reads are checked against the frames
// the ring will hold. A grain plays on while it could read this buffer and a
// whole fade after it; at the first buffer where it could not, it leaves the
// list and fades out over the frames it still has room for, at the rate it
// has been reading (the one the last buffer's check passed it at). Every grain
// passed this check a buffer ago, or was placed to pass it, so the fade nearly
// always finds its full length. A fading grain is checked again each buffer
// for what it reads in it and cut if that no longer fits, which only a change
// of buffer size or an Unfreeze can cause.
void GrainSynth::keepGrainsInRing(const LiveSource& live, float rate, std::size_t incoming,
                                  unsigned long frames) noexcept OBRELLE_REALTIME
{
    const int64_t capacity = live.capacity_;
    const int64_t head = ringIndex(live.writtenNow_, capacity);
    const auto in = static_cast<int64_t>(incoming);
    const auto buffer = static_cast<int64_t>(frames);
    const int64_t heldAfter = std::min(capacity, live.writtenNow_ + in);
    const int64_t fade = fadeFrames();
    const int64_t total = live.mixTotal_;
    auto ageOf = [&](int32_t pos, int32_t jitter) {
        int64_t sample = int64_t{pos} + jitter;
        if (__builtin_expect(sample >= total || sample < 0, 0))
            sample = wrapIndex(sample, static_cast<int32_t>(total));
        int64_t age = head - 1 - (sample >> 1);
        age += (age >> 63) & capacity;
        return age + in;
    };
    auto within = [](int64_t age, const AgeRange& r) { return r.least <= age && age <= r.most; };

    for (std::size_t k = 0; k < fadingCount_; ++k) {
        FadingGrain& fg = fading_[k];
        const AgeRange r = agesFor(std::min<int64_t>(fg.left, buffer), fg.rate, buffer, heldAfter, capacity);
        const Grain& g = fg.grain;
        if (!within(ageOf(g.posLeft, g.jitterLeft), r) || !within(ageOf(g.posRight, g.jitterRight), r))
            fg.left = 0;
    }

    const float fadeRate = lastRate_ >= 0.0f ? lastRate_ : rate;
    auto beginFade = [&](const Grain& g) {
        if (fadingCount_ == fading_.size())
            return;  // no slot: cut
        const int64_t left = ageOf(g.posLeft, g.jitterLeft);
        const int64_t right = ageOf(g.posRight, g.jitterRight);
        // Room for h frames, with one frame to spare at either edge for the
        // float steps the later checks meet.
        auto room = [&](int64_t h) {
            const AgeRange r = agesFor(h, fadeRate, buffer, heldAfter, capacity);
            const AgeRange inner{r.least + 1, r.most - 1};
            return within(left, inner) && within(right, inner);
        };
        int64_t length = fade;
        if (!room(length)) {
            int64_t lo = 0;  // room for lo frames (none, to begin with), not for length
            while (length - lo > 1) {
                const int64_t mid = lo + (length - lo) / 2;
                (room(mid) ? lo : length) = mid;
            }
            length = lo;
        }
        if (length == 0)
            return;  // no room even for one frame: cut
        fading_[fadingCount_++] = FadingGrain{g, fadeRate, 1.0f / static_cast<float>(length),
                                              static_cast<int32_t>(length)};
    };

    const AgeRange on = agesFor(buffer + fade, rate, buffer, heldAfter, capacity);
    // One unsigned comparison for least <= age <= most.
    const bool any = on.least <= on.most;
    const auto span = static_cast<uint64_t>(on.most - on.least);
    auto keep = [&](const Grain& g) {
        return any && static_cast<uint64_t>(ageOf(g.posLeft, g.jitterLeft) - on.least) <= span &&
               static_cast<uint64_t>(ageOf(g.posRight, g.jitterRight) - on.least) <= span;
    };
    Grain* grains = grains_.data() + head_;
    // Nearly always every grain plays on: find the first that does not, if any.
    std::size_t i = 0;
    while (i < count_ && keep(grains[i]))
        ++i;
    std::size_t kept = i;
    for (; i < count_; ++i) {
        if (keep(grains[i]))
            grains[kept++] = grains[i];
        else
            beginFade(grains[i]);
    }
    count_ = kept;
}

// Places a new grain's reads (its position plus jitter, as the scan and jitter
// give them, wrapped into the frames held as a read past a file's end wraps)
// at an age from which its whole expected path, and a fade after it, stays
// within the frames held.
void GrainSynth::placeLiveGrain(Grain& g, const LiveSource& live, const Params& p,
                                unsigned long frames) const noexcept OBRELLE_REALTIME
{
    const int64_t capacity = live.capacity_;
    const int64_t written = live.writtenNow_;
    const int64_t held = live.filledNow_;
    const double rate = p.bufferRate > 0.0f ? static_cast<double>(p.bufferRate) : 0.0;
    const double buffer = static_cast<double>(frames);
    // Frames it reads over its life: the buffers it is mixed in, one to spare.
    const double size = p.grainSize > 0.0f ? static_cast<double>(p.grainSize) : 0.0;
    const double life = (std::floor(size * sampleRate_ / buffer) + 2.0) * buffer;
    // The check before each buffer keeps a fade's frames in reserve beyond it.
    const double fade = static_cast<double>(fadeFrames());
    const double path = life + fade;
    // Faster than real time it gains on the writer; slower, the writer gains on
    // it. The check allows a frame for the phase and one for rounding: the
    // placement a frame more.
    const int64_t youngest = 3 + std::max(framesOf(std::ceil(rate * (buffer + fade))),
                                          framesOf(std::ceil(rate * path) - (life - buffer)));
    const int64_t oldestSafe =
        capacity - 4 - std::max<int64_t>(0, framesOf((path - buffer) - std::floor(rate * (path - buffer))));

    const int64_t oldest = written - held;
    auto place = [&](int32_t& pos, int32_t jitter, int64_t lane) {
        const int64_t rel = lane + jitter;
        const int64_t frame = live.scanFrame_ + floorHalf(rel);
        const int64_t parity = rel - 2 * floorHalf(rel);
        int64_t offset = (frame - oldest) % held;
        if (offset < 0)
            offset += held;
        int64_t age = held - 1 - offset;
        age = std::max(std::min(age, oldestSafe), youngest);
        age = std::clamp<int64_t>(age, 0, held - 1);
        const int64_t sample = 2 * ringIndex(written - 1 - age, capacity) + parity;
        pos = wrapIndex(sample - jitter, live.mixTotal_);
    };
    place(g.posLeft, g.jitterLeft, 0);
    place(g.posRight, g.jitterRight, 1);
}

void GrainSynth::advanceLiveScan(EngineState& state, LiveSource& live, const Params& p,
                                 unsigned long frames) noexcept OBRELLE_REALTIME
{
    LiveScan scan = liveScan(live, p.scanStart, p.scanEnd);
    const bool backward = scan.end < scan.start;
    for (unsigned long f = 0; f < frames; ++f) {
        const int64_t step = takeStep(state.scanPhase, p.scanRate) / 2;
        if (backward) {
            scan.at -= step;
            if (scan.at <= scan.end)
                scan.at = scan.start;
        } else {
            scan.at += step;
            if (scan.at >= scan.end)
                scan.at = scan.start;
        }
    }
    moveLiveScan(state, live, scan);
}

} // namespace obrelle

namespace obrelle {

GrainSynth& processSynth()
{
    static GrainSynth synth;
    return synth;
}

} // namespace obrelle
