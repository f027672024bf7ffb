// Runs the stream callback under RealtimeSanitizer: any allocation, lock or
// system call reached from it aborts the test run.
#include "engine/EngineState.h"
#include "engine/FrameRing.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/Realtime.h"

#include "../EngineFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace obrelle {
namespace {

void allocateInRealtimeCode() OBRELLE_REALTIME
{
    void* volatile p = std::malloc(64);
    std::free(p);
}

// Proves the sanitizer is on: without it this would not die.
TEST(RealtimeDeathTest, AllocationInTheCallbackIsCaught)
{
    EXPECT_DEATH(allocateInRealtimeCode(), "RealtimeSanitizer");
}

TEST(Realtime, CallbackStartsAndEndsGrainsWithoutBlocking)
{
    std::vector<int32_t> source(2 * 4000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<int32_t>((i * 2654435761u) & 0x7FFFFFFF) - 0x40000000;

    GrainSynth& synth = processSynth();  // built here, on the test's thread
    synth.beginStream(8000.0);
    for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
        for (const bool limiter : {false, true}) {
            EngineState state;
            if (depth == kBitDepth16) {
                std::vector<int16_t> s16(source.size());
                for (std::size_t i = 0; i < source.size(); ++i)
                    s16[i] = static_cast<int16_t>(source[i] >> 16);
                testing::loadSamples16(state, s16);
            } else {
                testing::loadSamples32(state, source);
            }
            ControlValues values{10, 90, 100, 15, 60, 40, 30, 100};
            prepareForSound(state, values, 4000, depth);
            state.limiterOn = limiter;
            // Recording on: every buffer is copied into the ring (a small one,
            // so that full-ring drops are exercised too).
            FrameRing ring(1 << 16);
            ring.reset(depth == kBitDepth16 ? 4 : 8);
            std::atomic<uint64_t> dropped{0};
            state.recordRing = &ring;
            state.recordDropped = &dropped;
            state.recording = true;
            std::vector<int32_t> out(2 * 300);
            std::size_t peak = 0;
            for (const unsigned long frames : {1ul, 64ul, 300ul}) {
                for (int b = 0; b < 200; ++b) {
                    grainCallback(nullptr, out.data(), frames, nullptr, 0, &state);
                    peak = std::max(peak, synth.liveGrains());
                }
            }
            // Grains were started and, being short, have ended again.
            EXPECT_GT(peak, 10u);
            EXPECT_EQ(ring.readableFrames() + dropped.load(), 200u * (1 + 64 + 300));
            applyGrainSize(state, 0);
            grainCallback(nullptr, out.data(), 64, nullptr, 0, &state);
            EXPECT_EQ(synth.liveGrains(), 0u);
        }
    }
}

} // namespace
} // namespace obrelle
