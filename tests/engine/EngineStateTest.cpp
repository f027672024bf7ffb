// Control-value arithmetic at its edges.
#include "engine/EngineState.h"

#include <gtest/gtest.h>

#include <climits>

namespace obrelle {
namespace {

// Each case holds a sound length in interleaved samples, a control value, and the index that both
// Start and End must reach.
struct ScanCase {
    int32_t totalSamples;
    int32_t v;
    int32_t index;
};

TEST(ApplyArithmetic, ScanIndexLandsOnTheFrameBelowWholeProducts)
{
    // With totalSamples / 2 frames, a positive whole product lands one frame lower: 100 frames at
    // 50 give frame 49, index 98, and 1000 frames at 1 give frame 9, index 18. Zero stays zero,
    // and -50 gives -100. INT_MAX and an overflowing 2e9-sample product both stop at 2147483646;
    // INT_MIN stays INT_MIN.
    const ScanCase cases[] = {
        {200, 0, 0},
        {200, 50, 98},        // frame 49, not 50
        {200, 100, 198},      // the last frame
        {2000, 1, 18},        // frame 9
        {88000000, 100, 87999998},
        {0, 75, 0},           // no sound yet
        {200, -50, -100},     // hand-edited preset values
        {200, INT_MAX, 2147483646},
        {200, INT_MIN, INT_MIN},
        {2000000000, 200, 2147483646},
    };
    for (const ScanCase& c : cases) {
        EngineState s;
        s.totalSamples = c.totalSamples;
        applyStart(s, c.v);
        applyEnd(s, c.v);
        EXPECT_EQ(s.scanStart.load(), c.index) << c.totalSamples << " samples, v " << c.v;
        EXPECT_EQ(s.scanEnd.load(), c.index) << c.totalSamples << " samples, v " << c.v;
    }
}

// A setter is paired with a pointer to the atomic member it writes, so one loop checks them all.
TEST(ApplyArithmetic, SettersStoreTheSinglePrecisionResults)
{
    struct Case {
        void (*apply)(EngineState&, int32_t);
        std::atomic<float> EngineState::*field;
        int32_t v;
        float expected;
    };
    // The expected values are exact single-precision results, compared bit for bit. Scan rate 51
    // gives 1.0799999, not 1.08. Grain rate 100 lands just above zero, and 200 goes negative.
    const Case cases[] = {
        {applyBufferRate, &EngineState::bufferRate, 0, 0.0f},
        {applyBufferRate, &EngineState::bufferRate, 25, 0.5f},
        {applyBufferRate, &EngineState::bufferRate, 50, 1.0f},
        {applyScanRate, &EngineState::scanRate, 51, 1.0799999237060547f},
        {applyScanRate, &EngineState::scanRate, 75, 2.999999761581421f},
        {applyAmpLevel, &EngineState::ampLevel, 100, 5.0f},
        {applyAmpLevel, &EngineState::ampLevel, -10, -0.19999998807907104f},
        {applyGrainRate, &EngineState::grainInterval, 0, 0.25f},
        {applyGrainRate, &EngineState::grainInterval, 100, 5.587935447692871e-09f},
        {applyGrainRate, &EngineState::grainInterval, 200, -0.2499999850988388f},
        {applyGrainSize, &EngineState::grainSize, 0, 0.0f},
        {applyGrainSize, &EngineState::grainSize, 100, 1.0f},
        {applyJitter, &EngineState::jitter, 10, 0.09999999403953552f},
        {applyJitter, &EngineState::jitter, 100, 1.0f},
    };
    for (const Case& c : cases) {
        EngineState s;
        c.apply(s, c.v);
        EXPECT_EQ((s.*c.field).load(), c.expected) << "v " << c.v;
    }
}

// The length is 100 frames, so totalSamples is 200, and Start 50 and End 100 give 98 and 198, the
// same as the scan cases. Those indices are only right if the length was set before the scan. The
// right position starts one past the left.
TEST(ApplyArithmetic, PrepareForSoundSetsTheScanFromStartAfterTheLength)
{
    EngineState s;
    ControlValues v;
    v.start = 50;
    v.end = 100;
    prepareForSound(s, v, 100, kBitDepth24);
    EXPECT_EQ(s.totalSamples, 200);
    EXPECT_EQ(s.scanStart.load(), 98);
    EXPECT_EQ(s.scanEnd.load(), 198);
    EXPECT_EQ(s.scanPosLeft, 98);
    EXPECT_EQ(s.scanPosRight, 99);
    EXPECT_EQ(s.lastGrainTime, 0.0);
    EXPECT_EQ(s.bitDepth, kBitDepth24);
    EXPECT_EQ(s.bufferRate.load(), 1.0f);
}

} // namespace
} // namespace obrelle
