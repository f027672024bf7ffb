// The grain synthesis: the per-buffer work of the audio callback. The live
// callback, the offline renderer, the tests and the benchmarks all drive it.
#pragma once

#include "engine/EngineState.h"
#include "engine/Grain.h"
#include "engine/GrainMix.h"
#include "engine/LiveSource.h"
#include "engine/Random.h"
#include "engine/Realtime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace obrelle {

// The clip light's thresholds: an output sample of this magnitude or more
// overloads (and, past full scale, wraps round).
inline constexpr int64_t kOverload16 = 32767;
inline constexpr int64_t kOverload24 = 2146383647;

// What one buffer did, for the renderer's summary and the tests.
struct BufferReport {
    std::size_t liveGrains = 0;  // grains mixed into this buffer
    bool overloaded = false;     // some frame reached the overload threshold
    bool grainSkipped = false;   // a grain was due but the store was full
};

class GrainSynth {
public:
    // Densest cloud the controls allow: one grain per 1-frame buffer, 1-second
    // grains, 192 kHz, plus the buffers a grain outlives its size by.
    static constexpr std::size_t kDefaultCapacity = 192000 + 64;

    explicit GrainSynth(std::size_t grainCapacity = kDefaultCapacity);

    // Random generator. Unless seeded here, the first buffer seeds it from the
    // calendar time in seconds.
    void seed(uint32_t s) noexcept;

    // Stream clock: frames produced divided by the sample rate, continued
    // across stops and streams. Call only while no buffer is being rendered.
    void setClock(double seconds) noexcept;
    void beginStream(double sampleRate) noexcept;
    double now() const noexcept;

    std::size_t liveGrains() const noexcept { return count_; }
    // The i-th live grain, oldest first.
    const Grain& grain(std::size_t i) const noexcept { return grains_[head_ + i]; }

    // Produces frameCount interleaved stereo frames into output: int16 when
    // state.bitDepth is 16-bit, otherwise int32. The caller has sampled
    // state.recording for this buffer; the frames written are also what a
    // recording of this buffer holds. With a live source (state.live), the
    // frames pushed into it since the last buffer are written into its ring
    // first, at most frameCount of them, and the grains are kept to the
    // frames held (LiveSource.h).
    BufferReport render(EngineState& state, void* output, unsigned long frameCount) noexcept OBRELLE_REALTIME;

private:
    struct Params {
        float grainSize, grainInterval, jitter, scanRate, ampLevel, bufferRate;
        int32_t scanStart, scanEnd;
        bool limiterOn;
    };

    // False when a grain was due but the store was full.
    bool startGrainIfDue(EngineState& state, const Params& p, double now, int32_t spreadTotal,
                         unsigned long frames) noexcept OBRELLE_REALTIME;
    // The live source's share of a buffer: fades out (or, with no room left,
    // ends) the grains this buffer's input or reads would soon take off the
    // frames held, writes the input, moves the scan into the window and
    // returns the samples positions wrap at.
    int32_t beginLiveBuffer(EngineState& state, LiveSource& live, const Params& p,
                            unsigned long frames) noexcept OBRELLE_REALTIME;
    void keepGrainsInRing(const LiveSource& live, float rate, std::size_t incoming,
                          unsigned long frames) noexcept OBRELLE_REALTIME;
    // Frames of the fade that ends a grain early: LiveSource::kFadeSeconds.
    int64_t fadeFrames() const noexcept OBRELLE_REALTIME;
    void placeLiveGrain(Grain& g, const LiveSource& live, const Params& p,
                        unsigned long frames) const noexcept OBRELLE_REALTIME;
    // The live scan as an offset from the oldest frame held, with the window
    // (Start and End as such offsets) it keeps to.
    struct LiveScan {
        int64_t start;
        int64_t end;
        int64_t oldest;  // arrival number of the oldest frame held
        int64_t at;
    };
    static LiveScan liveScan(const LiveSource& live, int32_t scanStart, int32_t scanEnd) noexcept OBRELLE_REALTIME;
    // Puts the scan at scan.at, within the frames held.
    static void moveLiveScan(EngineState& state, LiveSource& live, const LiveScan& scan) noexcept OBRELLE_REALTIME;
    void advanceLiveScan(EngineState& state, LiveSource& live, const Params& p,
                         unsigned long frames) noexcept OBRELLE_REALTIME;
    void dropEndedGrains(const Params& p, double now) noexcept OBRELLE_REALTIME;
    void removeEndedGrains(const Params& p, double now) noexcept OBRELLE_REALTIME;
    bool outputBlock16(EngineState& state, const Params& p, int16_t* out, std::size_t frames) noexcept OBRELLE_REALTIME;
    bool outputBlock24(EngineState& state, const Params& p, int32_t* out, std::size_t frames) noexcept OBRELLE_REALTIME;
    void advanceScan(EngineState& state, const Params& p, unsigned long frames) noexcept OBRELLE_REALTIME;

    // Live grains are grains_[head_, head_ + count_), in list order. Ended
    // grains leave from the front; new ones are appended behind.
    std::vector<Grain> grains_;
    std::size_t capacity_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    // Grains ended early, fading out: fading_[0, fadingCount_), as many as
    // the store holds. A fade that finds no room left is cut.
    std::vector<FadingGrain> fading_;
    std::size_t fadingCount_ = 0;
    float lastRate_ = -1.0f;  // bufferRate of the last live buffer; -1: none yet
    Random random_;
    bool seeded_ = false;

    double clockBase_ = 1.0;
    double sampleRate_ = 44100.0;
    int64_t framesSinceBase_ = 0;

    // Per-block mix sums. 16-bit sums are kept as the float image of the
    // truncated 32-bit sum; 24-bit sums are whole numbers held exactly in double.
    std::vector<float> sum16L_, sum16R_;
    std::vector<double> sum24L_, sum24R_;
    std::unique_ptr<MixScratch> scratch_;
};

} // namespace obrelle

namespace obrelle {

// The synth the live stream's callback drives. Touch it on the GUI thread
// before the first stream starts, so that it is built there, not in the callback.
GrainSynth& processSynth();

} // namespace obrelle
