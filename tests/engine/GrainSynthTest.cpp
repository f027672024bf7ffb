// The grain synthesis on small sounds whose output can be worked out by hand,
// and against the frame-by-frame model on larger ones.
#include "engine/GrainSynth.h"

#include "tests/engine/EngineFixture.h"
#include "tests/engine/ReferenceSynth.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace obrelle {
namespace {

using testing::Direct;
using testing::loadSamples16;
using testing::loadSamples32;
using testing::render16;
using testing::render32;
using testing::setDirect;

// A synth whose buffers last exactly 1/8 s: 128 frames at 1024 frames per second.
std::unique_ptr<GrainSynth> eighthSecondSynth(std::size_t capacity = 16)
{
    // At 1024 frames per second, a 128-frame buffer is exactly 1/8 s. The fixed seed makes any
    // random choice repeat from run to run.
    auto synth = std::make_unique<GrainSynth>(capacity);
    synth->setClock(1.0);
    synth->beginStream(1024.0);
    synth->seed(1);
    return synth;
}

TEST(GrainSynth, EnvelopeRisesFallsAndTheGrainGoesOnlyBelowZero)
{
    EngineState s;
    std::vector<int16_t> sound;
    for (int i = 0; i < 8; ++i) {
        sound.push_back(1000);
        sound.push_back(-1000);
    }
    loadSamples16(s, sound);
    // A 0.5 s grain over 1/8 s buffers has an envelope of 0, 0.5, 1, 0.5, 0. The envelope holds
    // one value through each buffer, so every frame of a buffer carries the same output.
    setDirect(s, Direct{});  // 0.5 s grains: half a second, four buffers
    auto synth = eighthSecondSynth();

    // The left output is 1000 times that buffer's envelope, and the right is its negative, since
    // the sound is 1000 and -1000.
    const int16_t expectedLeft[] = {0, 500, 1000, 500, 0, 0};
    const std::size_t expectedLive[] = {1, 1, 1, 1, 1, 0};
    for (int b = 0; b < 6; ++b) {
        std::vector<int16_t> out(256);
        const BufferReport report = synth->render(s, out.data(), 128);
        EXPECT_EQ(report.liveGrains, expectedLive[b]) << "buffer " << b;
        for (int f = 0; f < 128; ++f) {
            ASSERT_EQ(out[2 * f], expectedLeft[b]) << "buffer " << b << " frame " << f;
            ASSERT_EQ(out[2 * f + 1], -expectedLeft[b]) << "buffer " << b << " frame " << f;
        }
        // The envelope is exactly 0, yet the grain is still counted live. Only in buffer 5 is it
        // gone.
        if (b == 4) {
            EXPECT_EQ(synth->grain(0).envelope, 0.0f);  // exactly zero keeps the grain
        }
    }
}

TEST(GrainSynth, TopGrainRateStartsExactlyOneGrainPerBuffer)
{
    for (const unsigned long frames : {1ul, 64ul}) {
        EngineState s;
        loadSamples16(s, std::vector<int16_t>(2000, 5));
        setDirect(s, Direct{});
        // Grain rate 100 gives an interval of about 5.6e-9 s, shorter than even a one-frame buffer
        // at 44.1 kHz (about 23 microseconds), so each render starts exactly one grain. Grain size
        // 100 is 1 s, far longer than 40 buffers, so none ends and the live count equals b.
        applyGrainRate(s, 100);
        applyGrainSize(s, 100);
        GrainSynth synth(64);
        synth.setClock(1.0);
        synth.beginStream(44100.0);
        synth.seed(3);
        for (std::size_t b = 1; b <= 40; ++b) {
            std::vector<int16_t> out(frames * 2);
            EXPECT_EQ(synth.render(s, out.data(), frames).liveGrains, b) << frames << " frames per buffer";
        }
    }
}

TEST(GrainSynth, ReadPositionsWrapToTheFirstFrameNotToTheScanStart)
{
    EngineState s;
    loadSamples16(s, {100, -100, 200, -200, 300, -300, 400, -400});
    Direct d;
    d.scanStart = 2;  // frame 1
    d.scanEnd = 6;
    // The sound is four frames long, and Start 2 is sample index 2, frame 1.
    setDirect(s, d);
    GrainSynth synth(16);
    synth.setClock(1.0);
    synth.beginStream(32.0);  // 4-frame buffers of 1/8 s
    synth.seed(1);
    const std::vector<int16_t> out = render16(synth, s, 2, 4);
    // Buffer 0 is silent (envelope 0) but reads frames 1, 2, 3 and wraps to 0;
    // buffer 1, at envelope 0.5, reads frames 1, 2, 3, 0 again.
    const std::vector<int16_t> secondBuffer(out.begin() + 8, out.end());
    // The second buffer holds frames 1, 2, 3, 0 at half level: 200, 300, 400 and 100 halve to 100,
    // 150, 200 and 50, with the right channel negated.
    EXPECT_EQ(secondBuffer, (std::vector<int16_t>{100, -100, 150, -150, 200, -200, 50, -50}));
}

// Start 10 lies above End 4, so the scan runs backwards one frame (two samples) per one-frame
// buffer.
TEST(GrainSynth, BackwardScanResetsEachChannelOnItsOwn)
{
    EngineState s;
    loadSamples16(s, std::vector<int16_t>(40, 0));
    Direct d;
    d.scanStart = 10;
    d.scanEnd = 4;
    d.scanRate = 1.0f;
    d.bufferRate = 0.0f;   // grains stay where they started
    d.grainInterval = 0.0f;  // one grain per buffer
    setDirect(s, d);
    GrainSynth synth(64);
    synth.setClock(1.0);
    synth.beginStream(1000.0);
    synth.seed(1);

    // A channel goes back to its own start (10 left, 11 right) once its next step would reach End
    // or below. The left resets from 6, since 4 would reach End. The right resets from 5, since 3
    // is below it. So the two channels fall out of step.
    const std::pair<int32_t, int32_t> expected[] = {{8, 9}, {6, 7}, {10, 5}, {8, 11}, {6, 9}, {10, 7}, {8, 5}, {6, 11}};
    // The first entry is the setup position, because a buffer's grain starts where the scan stood
    // before that render advanced it. Grain i then matches entry i, since buffer rate 0 keeps
    // grains in place and 0.5 s grains all outlive eight buffers.
    std::vector<std::pair<int32_t, int32_t>> scanAtStart{{10, 11}};
    for (const auto& pair : expected) {
        int16_t out[2];
        synth.render(s, out, 1);
        EXPECT_EQ(std::make_pair(s.scanPosLeft, s.scanPosRight), pair);
        scanAtStart.emplace_back(s.scanPosLeft, s.scanPosRight);
    }
    // Grains started after the drift read the two channels from different places.
    for (std::size_t i = 0; i < synth.liveGrains(); ++i)
        EXPECT_EQ(std::make_pair(synth.grain(i).posLeft, synth.grain(i).posRight), scanAtStart[i]) << i;
}

TEST(GrainSynth, StartEqualToEndHoldsTheScanInPlace)
{
    EngineState s;
    loadSamples16(s, std::vector<int16_t>(40, 0));
    Direct d;
    d.scanStart = d.scanEnd = 6;
    d.scanRate = 3.0f;
    setDirect(s, d);
    GrainSynth synth(16);
    // Even at scan rate 3 and with the synth's default clock and stream, positions equal to Start
    // and End never move.
    render16(synth, s, 5, 3);
    EXPECT_EQ(s.scanPosLeft, 6);
    EXPECT_EQ(s.scanPosRight, 7);
}

// A grain whose envelope is 0 in buffer 0 and 1 in buffer 1 (0.25 s grains,
// 1/8 s buffers) over a sound that is silent for buffer 0, then one loud frame
// and quiet ones: the output stage alone decides what buffer 1 holds.
template <typename Sample>
std::vector<Sample> loudThenQuiet(int shift)
{
    // The sound is 256 frames: frames 0 to 127 are zero, frame 128 is 20000 and the rest are 1000,
    // scaled by 2^shift, with the right channel negated.
    std::vector<Sample> sound(2 * 256, 0);
    for (int f = 128; f < 256; ++f) {
        const int64_t v = (f == 128 ? 20000 : 1000) * (int64_t{1} << shift);
        sound[2 * f] = static_cast<Sample>(v);
        sound[2 * f + 1] = static_cast<Sample>(-v);
    }
    return sound;
}

Direct loudDirect(bool limiter)
{
    Direct d;
    // A 0.25 s grain spans two 1/8 s buffers, so its envelope is 0 and then 1. At amp level 3 the
    // loud frame would reach 60000, past the 16-bit range.
    d.grainSize = 0.25f;
    d.ampLevel = 3.0f;
    d.limiterOn = limiter;
    return d;
}

TEST(GrainSynth, LimiterPullsTheGainDownAndRecoversByATenthPerFrame16)
{
    EngineState s;
    loadSamples16(s, loudThenQuiet<int16_t>(0));
    setDirect(s, loudDirect(true));
    auto synth = eighthSecondSynth();
    const std::vector<int16_t> out = render16(*synth, s, 2, 128);
    // The loud frame comes out at 31767, below full scale. The quiet frames after it start at 1747
    // instead of 3000 and rise about a tenth per frame. From frame 7 they hold at 3000, with the
    // gain back at exactly 1.
    const int16_t expected[] = {31767, 1747, 1921, 2114, 2325, 2558, 2813, 3000, 3000, 3000};
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(out[2 * (128 + f)], expected[f]) << f;
        EXPECT_EQ(out[2 * (128 + f) + 1], -expected[f]) << f;
    }
    EXPECT_EQ(s.limiterGain, 1.0f);
    EXPECT_FALSE(s.clipFlag.load());
}

TEST(GrainSynth, LimiterPullsTheGainDownAndRecovers24)
{
    EngineState s;
    loadSamples32(s, loudThenQuiet<int32_t>(16));
    setDirect(s, loudDirect(true));
    auto synth = eighthSecondSynth();
    const std::vector<int32_t> out = render32(*synth, s, 2, 128);
    // These are the 16-bit figures at the 24-bit scale: 3000 times 65536 is 196608000.
    const int32_t expected[] = {2081992064, 114509568, 125960528, 138556576, 152412240,
                                167653472,  184418832, 196608000, 196608000, 196608000};
    for (int f = 0; f < 10; ++f) {
        EXPECT_EQ(out[2 * (128 + f)], expected[f]) << f;
        EXPECT_EQ(out[2 * (128 + f) + 1], -expected[f]) << f;
    }
    EXPECT_FALSE(s.clipFlag.load());
}

TEST(GrainSynth, OverloadWrapsAroundAndLightsTheClipOnce)
{
    struct Case {
        int32_t bitDepth;
        int64_t wrapped;
    };
    // Without the limiter the sum wraps around: 60000 wraps to 60000 - 65536 in 16 bits, and 20000
    // times 65536 times 3 wraps by 2^32 in 32 bits.
    for (const Case c : {Case{kBitDepth16, 60000 - 65536}, Case{kBitDepth24, 3932160000LL - 4294967296LL}}) {
        EngineState s;
        if (c.bitDepth == kBitDepth16)
            loadSamples16(s, loudThenQuiet<int16_t>(0));
        else
            loadSamples32(s, loudThenQuiet<int32_t>(16));
        setDirect(s, loudDirect(false));
        auto synth = eighthSecondSynth();
        // An int32_t buffer is large enough for either depth. A 16-bit render is read back as
        // int16_t samples from its start, as on the first-sample check below.
        std::vector<int32_t> out(256);
        synth->render(s, out.data(), 128);
        // Buffer 0 is silent, because its envelope is 0, so nothing has lit yet.
        EXPECT_FALSE(s.clipFlag.load());
        EXPECT_TRUE(synth->render(s, out.data(), 128).overloaded);
        const int64_t first = c.bitDepth == kBitDepth16 ? reinterpret_cast<int16_t*>(out.data())[0] : out[0];
        EXPECT_EQ(first, c.wrapped);
        EXPECT_TRUE(s.clipFlag.load());
        EXPECT_TRUE(s.clipRepaintRequested.load());
    }
}

TEST(GrainSynth, ClipLightIsRequestedOnlyWhenItGoesOn)
{
    EngineState s;
    // A sound of 30000 at amp level 3 overloads every buffer once a grain sounds, and
    // grainInterval 0 keeps starting grains.
    loadSamples16(s, std::vector<int16_t>(512, 30000));
    Direct d = loudDirect(false);
    d.grainInterval = 0.0f;
    setDirect(s, d);
    s.clipFlag = true;  // still lit from before
    auto synth = eighthSecondSynth();
    std::vector<int16_t> out(256);
    synth->render(s, out.data(), 128);
    EXPECT_TRUE(synth->render(s, out.data(), 128).overloaded);
    // The light was already on, so the overload asks for no repaint. A request comes only when the
    // flag goes from off to on.
    EXPECT_FALSE(s.clipRepaintRequested.load());
    s.clipFlag = false;  // the user puts the light out
    EXPECT_TRUE(synth->render(s, out.data(), 128).overloaded);
    EXPECT_TRUE(s.clipFlag.load());
    EXPECT_TRUE(s.clipRepaintRequested.load());
}

TEST(GrainSynth, NoSoundGivesSilenceAndZeroLengthGrainsGiveNothing)
{
    EngineState s;
    setDirect(s, Direct{});
    GrainSynth synth(16);
    // The output is prefilled with 77 to show that the render writes silence when no sound is
    // loaded.
    std::vector<int16_t> out(128, 77);
    synth.render(s, out.data(), 64);
    EXPECT_EQ(out, std::vector<int16_t>(128, 0));

    // Grain sizes of zero or below leave no live grain at all, buffer after buffer.
    for (const float size : {0.0f, -0.3f}) {
        loadSamples16(s, std::vector<int16_t>(64, 1200));
        Direct d;
        d.grainSize = size;
        d.grainInterval = 0.0f;
        setDirect(s, d);
        for (int b = 0; b < 4; ++b) {
            std::fill(out.begin(), out.end(), int16_t{77});
            EXPECT_EQ(synth.render(s, out.data(), 64).liveGrains, 0u) << size;
            EXPECT_EQ(out, std::vector<int16_t>(128, 0)) << size;
        }
    }
    synth.render(s, out.data(), 0);  // no frames: nothing to do, nothing breaks
}

TEST(GrainSynth, FullStoreSkipsNewGrainsInsteadOfGrowing)
{
    EngineState s;
    loadSamples16(s, std::vector<int16_t>(64, 100));
    Direct d;
    d.grainInterval = 0.0f;
    d.grainSize = 1000.0f;  // from a hand-edited preset: grains that live for ages
    setDirect(s, d);
    // The store holds only four grains. A new grain each buffer, lasting 1000 s, fills it by
    // buffer 4, and later starts are skipped and reported.
    GrainSynth synth(4);
    std::vector<int16_t> out(16);
    BufferReport report;
    for (int b = 0; b < 10; ++b)
        report = synth.render(s, out.data(), 8);
    EXPECT_EQ(synth.liveGrains(), 4u);
    EXPECT_TRUE(report.grainSkipped);
}

TEST(GrainMix, SumsOfTensOfThousandsOfGrainsSaturateLikeTheThirtyTwoBitSum)
{
    for (const int16_t sample : {int16_t{32767}, int16_t{-32768}}) {
        for (const std::size_t frames : {1ul, 8ul}) {
            // There are 70000 grains, all alike, each reading one full-scale sample at level 1.
            std::vector<Grain> grains(70000, Grain{0.0, 0, 0, 1.0f, 0, 1, 0.0f});
            std::vector<int16_t> sound(64, sample);
            auto scratch = std::make_unique<MixScratch>();
            std::vector<float> sumL(frames), sumR(frames);
            const MixBlock block{grains.data(), grains.size(), 64, 0.0f, frames, false, 0.0, 0.0};
            mixGrains(block, sound.data(), sumL.data(), sumR.data(), *scratch);
            // The 32-bit sum stops at its limit; its float image is +-2^31.
            EXPECT_EQ(sumL[0], sample > 0 ? 2147483648.0f : -2147483648.0f) << frames;
            EXPECT_EQ(sumR[frames - 1], sumL[0]) << frames;
        }
    }
    std::vector<Grain> grains(70000, Grain{0.0, 0, 0, 1.0f, 0, 1, 0.0f});
    std::vector<int32_t> sound(64, 2147483647);
    auto scratch = std::make_unique<MixScratch>();
    std::vector<double> sumL(8), sumR(8);
    const MixBlock block{grains.data(), grains.size(), 64, 0.0f, 8, false, 0.0, 0.0};
    mixGrains(block, sound.data(), sumL.data(), sumR.data(), *scratch);
    // With 24-bit samples the sums are doubles: 70000 times 2^31 is about 1.5e14, well below 2^53,
    // so it is exact.
    EXPECT_EQ(sumL[7], 70000.0 * 2147483648.0);  // float(2^31 - 1) is 2^31, summed exactly
}

// Deterministic noise for the comparisons.
std::vector<int32_t> noise(std::size_t n, uint32_t seed)
{
    std::vector<int32_t> v(n);
    for (auto& x : v) {
        // Each step is a linear congruential update that wraps modulo 2^32, so a seed always
        // yields the same sequence.
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<int32_t>(seed);
    }
    return v;
}

struct Settings {
    const char* name;
    ControlValues controls;
    bool limiter;
};

TEST(GrainSynth, MatchesTheFrameByFrameModelBitForBit)
{
    // The settings include control values far outside 0 to 100, down to INT_MIN and INT_MAX, as a
    // hand-edited preset could hold. Both engines must agree on them too.
    const Settings settings[] = {
        {"defaults", ControlValues{}, false},
        {"dense, limited", {0, 100, 100, 30, 63, 37, 80, 90}, true},
        {"dense, loud", {0, 100, 100, 60, 50, 20, 100, 100}, false},
        {"backward scan", {80, 20, 90, 40, 25, 75, 0, 60}, true},
        {"slow reads", {10, 90, 97, 25, 13, 3, 5, 70}, false},
        {"start equals end", {40, 40, 95, 20, 77, 50, 50, 50}, false},
        {"negative jitter and start", {-30, 250, 99, 20, 50, 50, -70, 40}, false},
        {"huge rates", {0, 100, 400, 10, 100000, 2000, 50, 100}, true},
        {"extreme values", {INT_MIN, INT_MAX, INT_MAX, 3, INT_MAX, INT_MIN, INT_MAX, INT_MAX}, false},
        {"zero-length grains", {0, 100, 100, 0, 50, 50, 10, 50}, false},
        {"negative grain size", {0, 100, 100, -20, 50, 50, 10, 50}, false},
    };
    // These controls are applied to both states halfway through the run, so mid-stream changes are
    // compared as well.
    const ControlValues change{25, 70, 100, 35, 88, 12, 30, 80};
    const std::vector<int32_t> source = noise(2 * 1500, 99);

    for (const Settings& setting : settings) {
        for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
            for (const unsigned long frames : {1ul, 7ul, 64ul, 300ul}) {
                SCOPED_TRACE(::testing::Message() << setting.name << ", depth " << depth << ", " << frames << " frames");
                EngineState engineState, modelState;
                for (EngineState* s : {&engineState, &modelState}) {
                    if (depth == kBitDepth16) {
                        std::vector<int16_t> s16(source.size());
                        for (std::size_t i = 0; i < source.size(); ++i)
                            s16[i] = static_cast<int16_t>(source[i] >> 16);
                        loadSamples16(*s, s16);
                    } else {
                        loadSamples32(*s, source);
                    }
                    prepareForSound(*s, setting.controls, 1500, depth);
                    s->limiterOn = setting.limiter;
                }
                GrainSynth synth(3000);
                synth.beginStream(8000.0);
                synth.seed(1234);
                testing::ReferenceSynth model;
                model.sampleRate = 8000.0;
                model.random.seed(1234);
                model.capacity = 3000;

                // Most buffer sizes run 24000 frames, 3 s at 8000 frames per second. One-frame
                // buffers run an eighth of that, 3000 buffers.
                const int buffers = static_cast<int>(24000 / frames / (frames == 1 ? 8 : 1));
                std::vector<int32_t> got(frames * 2), want(frames * 2);
                for (int b = 0; b < buffers; ++b) {
                    if (b == buffers / 2) {
                        for (EngineState* s : {&engineState, &modelState}) {
                            applyGrainSize(*s, change.grainSize);
                            applyBufferRate(*s, change.bufferRate);
                            applyStart(*s, change.start);
                            applyAmpLevel(*s, change.ampLevel);
                        }
                    }
                    if (b == 3 * buffers / 4) {
                        // The clock set back: grains now end out of their list order.
                        const double back = synth.now() - 0.03;
                        synth.setClock(back);
                        model.clock = back;
                        // The model's frame count restarts, so its time runs on from the new
                        // clock, as the synth's does.
                        model.frames = 0;
                    }
                    synth.render(engineState, got.data(), frames);
                    model.render(modelState, want.data(), frames);
                    // Only the bytes rendered are compared. A 16-bit render fills just the first
                    // half of the int32_t vectors.
                    const std::size_t bytes = frames * 2 * (depth == kBitDepth16 ? 2 : 4);
                    ASSERT_EQ(std::memcmp(got.data(), want.data(), bytes), 0) << "buffer " << b;
                    // The live grain counts must match after every buffer, not only the output.
                    ASSERT_EQ(synth.liveGrains(), model.grains.size()) << "buffer " << b;
                }
                // After the run, the scan, the limiter gain and the clip light must match too.
                EXPECT_EQ(engineState.scanPosLeft, modelState.scanPosLeft);
                EXPECT_EQ(engineState.scanPosRight, modelState.scanPosRight);
                EXPECT_EQ(engineState.scanPhase, modelState.scanPhase);
                EXPECT_EQ(engineState.limiterGain, modelState.limiterGain);
                EXPECT_EQ(engineState.clipFlag.load(), modelState.clipFlag.load());
            }
        }
    }
}

} // namespace
} // namespace obrelle
