// Runs the stream callback under RealtimeSanitizer: any allocation, lock or
// system call reached from it aborts the test run.
#include "engine/EngineState.h"
#include "engine/FrameRing.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"
#include "engine/Realtime.h"
#include "engine/stream/PortAudioCallback.h"
#include "engine/stream/Resampler.h"
#include "engine/ViewSnapshot.h"

#include "tests/engine/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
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

// The stream's user data for `state`, as the stream builds it: engine buffers
// of `engineFrames`, converted to `deviceRate` when that is not `soundRate`.
struct Feed {
    Feed(EngineState& state, unsigned long engineFrames, double soundRate, double deviceRate)
    {
        const bool wide = state.bitDepth != kBitDepth16;
        feed.state = &state;
        feed.engineFrames = engineFrames;
        feed.frameBytes = wide ? 8 : 4;
        feed.fifoCapacity = engineFrames;
        if (deviceRate != soundRate) {
            resampler = std::make_unique<Resampler>(soundRate, deviceRate, wide, engineFrames);
            EXPECT_EQ(resampler->error(), "");
            feed.converter = resampler.get();
            feed.fifoCapacity = resampler->maxOutputFrames();
            engineBuffer.resize(engineFrames * feed.frameBytes);
            feed.engineBuffer = engineBuffer.data();
        }
        fifo.resize(feed.fifoCapacity * feed.frameBytes);
        feed.fifo = fifo.data();
    }
    StreamFeed feed;
    std::unique_ptr<Resampler> resampler;
    std::vector<unsigned char> engineBuffer, fifo;
};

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
                Feed feed(state, frames, 8000.0, 8000.0);
                for (int b = 0; b < 200; ++b) {
                    grainCallback(nullptr, out.data(), frames, nullptr, 0, &feed.feed);
                    peak = std::max(peak, synth.liveGrains());
                }
            }
            // Grains were started and, being short, have ended again.
            EXPECT_GT(peak, 10u);
            EXPECT_EQ(ring.readableFrames() + dropped.load(), 200u * (1 + 64 + 300));
            Feed feed(state, 64, 8000.0, 8000.0);
            applyGrainSize(state, 0);
            grainCallback(nullptr, out.data(), 64, nullptr, 0, &feed.feed);
            EXPECT_EQ(synth.liveGrains(), 0u);
        }
    }
}

// A device at another rate, asking for frame counts unrelated to the
// engine's buffers: the callback renders, records and converts, and still
// reaches nothing that could block.
TEST(Realtime, CallbackConvertsToTheDeviceRateWithoutBlocking)
{
    std::vector<int16_t> source(2 * 4000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<int16_t>(((i * 2654435761u) >> 8) & 0x3FFF);
    processSynth().beginStream(44100.0);
    for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
        EngineState state;
        if (depth == kBitDepth16) {
            testing::loadSamples16(state, source);
        } else {
            std::vector<int32_t> s32(source.begin(), source.end());
            for (int32_t& s : s32)
                s *= 65536;
            testing::loadSamples32(state, s32);
        }
        prepareForSound(state, ControlValues{10, 90, 100, 15, 60, 40, 30, 100}, 4000, depth);
        FrameRing ring(1 << 16);
        ring.reset(depth == kBitDepth16 ? 4 : 8);
        std::atomic<uint64_t> dropped{0};
        state.recordRing = &ring;
        state.recordDropped = &dropped;
        state.recording = true;
        for (const double deviceRate : {48000.0, 22050.0, 96000.0}) {
            Feed feed(state, 64, 44100.0, deviceRate);
            std::vector<int32_t> out(2 * 1000);
            const unsigned long asks[] = {256, 1, 1000, 77, 512};
            for (int b = 0; b < 100; ++b)
                grainCallback(nullptr, out.data(), asks[b % 5], nullptr, 0, &feed.feed);
            // Something was played, not only silence.
            const bool sounding = std::any_of(out.begin(), out.end(), [](int32_t s) { return s != 0; });
            EXPECT_TRUE(sounding) << deviceRate;
        }
        // Whole engine buffers were recorded, at the sound's rate.
        EXPECT_EQ((ring.readableFrames() + dropped.load()) % 64, 0u);
        EXPECT_GT(ring.readableFrames() + dropped.load(), 0u);
    }
}

// A live input: the host's frames handed in, written into the ring before
// every engine buffer, grains placed on it and ended at its edges, frozen and
// unfrozen with the seam crossfaded, mono and stereo, any host block size.
TEST(Realtime, LiveInputIsWrittenAndGranulatedWithoutBlocking)
{
    GrainSynth& synth = processSynth();
    synth.beginStream(8000.0);
    for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
        for (const int channels : {1, 2}) {
            EngineState state;
            state.bitDepth = depth;
            LiveSource live;
            ASSERT_TRUE(live.prepare(state, ControlValues{0, 100, 100, 40, 90, 60, 30, 100}, 4000, depth, 300 + 64,
                                     80));
            std::vector<int32_t> in(2 * 300), out(2 * 300);
            for (std::size_t i = 0; i < in.size(); ++i)
                in[i] = static_cast<int32_t>((i * 2654435761u) >> 4) - 0x8000000;
            std::size_t peak = 0;
            int b = 0;
            // Last, more input than output each call: a backlog builds, and
            // is written out.
            struct Calls {
                unsigned long input, output;
            };
            for (const Calls c : {Calls{1, 1}, Calls{64, 64}, Calls{300, 300}, Calls{77, 77}, Calls{77, 64}}) {
                Feed feed(state, 64, 8000.0, 8000.0);
                for (int k = 0; k < 150; ++k, ++b) {
                    live.freeze = (b / 100) % 2 == 1;
                    feedFramesWithInput(feed.feed, in.data(), c.input, channels, out.data(), c.output, false);
                    peak = std::max(peak, synth.liveGrains());
                }
            }
            EXPECT_GT(peak, 5u);
            EXPECT_GT(live.writtenFrames(), 4000);  // the ring wrapped
        }
    }
}

// A live stream's callback as PortAudio and the JACK client enter it: the
// device's input, mono or stereo, at the engine's rate or converted to it,
// in blocks of any size (longer than a chunk too) through the PortAudio
// callback, with the output converted as well.
TEST(Realtime, DeviceInputThroughTheCallbackConvertedOrNotWithoutBlocking)
{
    GrainSynth& synth = processSynth();
    synth.beginStream(44100.0);
    for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
        const bool wide = depth != kBitDepth16;
        for (const double deviceRate : {44100.0, 48000.0, 22050.0}) {
            for (const int channels : {1, 2}) {
                EngineState state;
                state.bitDepth = depth;
                LiveSource live;
                const std::size_t chunk = 256;
                ASSERT_TRUE(live.prepare(state, ControlValues{0, 100, 100, 40, 90, 60, 30, 100}, 4000, depth,
                                         livePendingFrames(chunk, 64), 80));
                Feed feed(state, 64, 44100.0, deviceRate);
                std::unique_ptr<Resampler> in;
                std::vector<unsigned char> inputBuffer, inputScratch;
                feed.feed.liveInput = true;
                feed.feed.inputChannels = channels;
                feed.feed.inputChunk = chunk;
                if (deviceRate != 44100.0) {
                    in = std::make_unique<Resampler>(deviceRate, 44100.0, wide, chunk);
                    ASSERT_EQ(in->error(), "");
                    feed.feed.inputConverter = in.get();
                    feed.feed.inputCapacity = in->maxOutputFrames();
                    inputBuffer.resize(feed.feed.inputCapacity * feed.feed.frameBytes);
                    inputScratch.resize(chunk * feed.feed.frameBytes);
                    feed.feed.inputBuffer = inputBuffer.data();
                    feed.feed.inputScratch = inputScratch.data();
                }
                std::vector<int32_t> input(2 * 1000), out(2 * 1000);
                for (std::size_t i = 0; i < input.size(); ++i)
                    input[i] = static_cast<int32_t>((i * 2654435761u) >> 4) - 0x8000000;
                const unsigned long asks[] = {256, 1, 1000, 77, 512};
                for (int b = 0; b < 200; ++b)
                    grainCallback(input.data(), out.data(), asks[b % 5], nullptr, 0, &feed.feed);
                EXPECT_GT(live.writtenFrames(), 4000);  // the ring wrapped
            }
        }
    }
}

// The callback publishes the view every buffer, times itself and counts
// dropouts while a reader takes snapshots on another thread, as the GUI does:
// none of it allocates, locks or makes a system call.
TEST(Realtime, CallbackPublishesTheViewAndCountsDropoutsWithoutBlocking)
{
    std::vector<int16_t> source(2 * 4000);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<int16_t>(((i * 2654435761u) >> 8) & 0x3FFF);
    ViewExchange& view = processView();  // built here, on the test's thread
    processSynth().beginStream(8000.0);
    EngineState state;
    testing::loadSamples16(state, source);
    prepareForSound(state, ControlValues{10, 90, 100, 60, 60, 40, 30, 100}, 4000, kBitDepth16);

    std::atomic<bool> done{false};
    std::atomic<uint32_t> mostMarks{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (const ViewSnapshot* s = view.take())
                mostMarks.store(std::max(mostMarks.load(), s->markCount));
        }
    });
    std::vector<int16_t> out(2 * 64);
    const uint64_t before = view.dropouts.load();
    // On time at the sound's rate, unless the device says it ran dry.
    Feed onTime(state, 64, 8000.0, 8000.0);
    onTime.feed.deviceRate = 8000.0;
    for (int b = 0; b < 300; ++b)
        grainCallback(nullptr, out.data(), 64, nullptr, b % 3 == 0 ? paOutputUnderflow : 0, &onTime.feed);
    const uint64_t underflows = view.dropouts.load() - before;
    EXPECT_GE(underflows, 100u);
    // A device so fast that no callback can keep up: every one is late.
    Feed hopeless(state, 64, 8000.0, 8000.0);
    hopeless.feed.deviceRate = 1e15;
    for (int b = 0; b < 50; ++b)
        grainCallback(nullptr, out.data(), 64, nullptr, 0, &hopeless.feed);
    EXPECT_EQ(view.dropouts.load() - before - underflows, 50u);
    done.store(true);
    reader.join();
    EXPECT_GT(mostMarks.load(), 0u);
    const ViewSnapshot* last = view.take();
    if (!last)
        last = view.latest();  // the reader took the last one
    ASSERT_NE(last, nullptr);
    EXPECT_GT(last->peak, 0.0f);
}

} // namespace
} // namespace obrelle
