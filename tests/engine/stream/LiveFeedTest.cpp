// A host's input through the stream's feed (feedFramesFromDevice), as the
// JACK client and the PortAudio callback hand it over: any block size, mono
// or stereo, at the engine's rate or converted to it. Also measures how long
// a frame takes from arriving to being in the ring, where the next grain can
// read it.
#include "engine/EngineState.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"
#include "engine/stream/AudioStream.h"
#include "engine/stream/JackOutput.h"
#include "engine/stream/Resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace obrelle {
namespace {

constexpr double kEngineRate = 44100.0;
constexpr unsigned long kEngineFrames = 64;

// The feed as AudioStream builds it for a live stream on a device at `deviceRate`.
struct LiveFeed {
    LiveFeed(EngineState& state, double deviceRate, int channels)
    {
        feed.state = &state;
        feed.engineFrames = kEngineFrames;
        feed.frameBytes = 4;
        feed.fifoCapacity = kEngineFrames;
        if (deviceRate != kEngineRate) {
            out = std::make_unique<Resampler>(kEngineRate, deviceRate, false, kEngineFrames);
            feed.converter = out.get();
            feed.fifoCapacity = out->maxOutputFrames();
            engineBuffer.resize(kEngineFrames * feed.frameBytes);
            feed.engineBuffer = engineBuffer.data();
            in = std::make_unique<Resampler>(deviceRate, kEngineRate, false, JackOutput::kChunkFrames);
            feed.inputConverter = in.get();
            feed.inputCapacity = in->maxOutputFrames();
            inputBuffer.resize(feed.inputCapacity * feed.frameBytes);
            inputScratch.resize(JackOutput::kChunkFrames * feed.frameBytes);
            feed.inputBuffer = inputBuffer.data();
            feed.inputScratch = inputScratch.data();
        }
        fifo.resize(feed.fifoCapacity * feed.frameBytes);
        feed.fifo = fifo.data();
        feed.liveInput = true;
        feed.inputChannels = channels;
        feed.inputChunk = JackOutput::kChunkFrames;
    }
    StreamFeed feed;
    std::unique_ptr<Resampler> out, in;
    std::vector<unsigned char> engineBuffer, fifo, inputBuffer, inputScratch;
};

// The most frames one call of a converter from `from` to `to` hands over, in
// steady running, for calls of `frames` input frames (made for calls of at
// most `most`), in frames at `to`.
std::size_t largestHandOver(double from, double to, std::size_t frames, std::size_t most)
{
    Resampler r(from, to, false, most);
    std::vector<int16_t> in(2 * frames, 0), out(2 * r.maxOutputFrames());
    std::size_t largest = 0;
    for (std::size_t done = 0; done < static_cast<std::size_t>(from); done += frames)
        largest = std::max(largest, r.process(in.data(), frames, out.data(), r.maxOutputFrames()));
    return largest;
}

struct Case {
    double deviceRate;
    int channels;
    unsigned long block;  // device frames per host call
};

// Feeds a second of silence that steps up to a steady level at device frame
// 1000, in host calls of a fixed block, and finds where the step landed in
// the ring (its arrival number: the first frame past half the level) and how
// many calls after its own it was written. Over the second half second, the
// frames waiting in the live source's pending room between calls: never more
// than a host call's input and an output converter's block need (the engine
// renders that block's buffers at once, and they write what has arrived), and
// at some moment no more than that block, so that no backlog stands between
// the input and the engine.
class LiveFeedTest : public ::testing::TestWithParam<Case> {};

TEST_P(LiveFeedTest, EveryFrameReachesTheRingWithinTheConvertersDelayWhateverTheBlock)
{
    const Case c = GetParam();
    EngineState state;
    LiveSource live;
    processSynth().beginStream(kEngineRate);
    ASSERT_TRUE(live.prepare(state, ControlValues{}, 2 * 44100, kBitDepth16,
                             AudioStream::livePendingFrames(static_cast<int32_t>(kEngineFrames)), 441));
    LiveFeed f(state, c.deviceRate, c.channels);

    const std::size_t total = static_cast<std::size_t>(c.deviceRate);  // one second
    const std::size_t clickAt = 1000;
    std::vector<int16_t> input(total * static_cast<std::size_t>(c.channels), 0);
    for (std::size_t i = clickAt * static_cast<std::size_t>(c.channels); i < input.size(); ++i)
        input[i] = 20000;
    std::vector<int16_t> output(2 * c.block);

    // The engine's frame the click should land on, before any converter delay.
    const double expected = static_cast<double>(clickAt) * kEngineRate / c.deviceRate;
    std::size_t leastWaiting = SIZE_MAX;
    std::size_t mostWaiting = 0;
    int64_t landed = -1;
    int64_t searched = 0;
    long callsLate = -1;
    std::size_t done = 0;
    for (long call = 0; done < total; ++call) {
        const std::size_t n = std::min<std::size_t>(c.block, total - done);
        feedFramesFromDevice(f.feed, input.data() + done * static_cast<std::size_t>(c.channels), c.channels,
                             output.data(), n, false);
        done += n;
        if (done > total / 2) {
            leastWaiting = std::min(leastWaiting, live.waitingFrames());
            mostWaiting = std::max(mostWaiting, live.waitingFrames());
        }
        // Look for the click among the frames written so far.
        if (landed < 0) {
            for (int64_t k = searched; k < live.writtenFrames(); ++k) {
                const int16_t l = state.samples16[static_cast<std::size_t>(2 * k)];
                const int16_t r = state.samples16[static_cast<std::size_t>(2 * k + 1)];
                if (l > 10000 && r > 10000) {  // both lanes, mono too
                    landed = k;
                    callsLate = call - static_cast<long>(clickAt / c.block);
                    break;
                }
            }
            searched = live.writtenFrames();
        }
    }
    EXPECT_EQ(live.droppedFrames(), 0u);
    ASSERT_GE(landed, 0) << "the step never reached the ring in both lanes";
    const double arrived = static_cast<double>(total) * kEngineRate / c.deviceRate;
    const double delay = static_cast<double>(landed) - expected;
    if (c.deviceRate == kEngineRate) {
        // In the ring as it came, by the next engine buffer: in the call it
        // arrived in, or for blocks shorter than an engine buffer within the
        // calls that make up that buffer.
        EXPECT_EQ(landed, static_cast<int64_t>(clickAt));
        EXPECT_LE(static_cast<unsigned long>(callsLate) * c.block, kEngineFrames);
        EXPECT_LE(static_cast<double>(arrived) - static_cast<double>(live.writtenFrames()),
                  static_cast<double>(kEngineFrames));
    } else {
        // Converted: later by the converter's delay and the frames its queue
        // holds (its priming), never by more than a few host blocks' worth.
        EXPECT_GE(delay, 0.0);
        EXPECT_LT(delay, 2048.0);
        EXPECT_GT(static_cast<double>(live.writtenFrames()), arrived - 4096.0);
    }
    // What a host call brings at once, in engine frames: its pieces of at
    // most kChunkFrames, each converted as it comes; and the output
    // converter's largest block in engine frames.
    const std::size_t piece = std::min<std::size_t>(c.block, JackOutput::kChunkFrames);
    std::size_t incoming = piece;
    std::size_t outputBlock = 0;
    if (c.deviceRate != kEngineRate) {
        incoming = largestHandOver(c.deviceRate, kEngineRate, piece, JackOutput::kChunkFrames);
        outputBlock = static_cast<std::size_t>(
            std::ceil(static_cast<double>(largestHandOver(kEngineRate, c.deviceRate, kEngineFrames, kEngineFrames)) *
                      kEngineRate / c.deviceRate));
    }
    // The output converter's blocks hold a few milliseconds of sound: the
    // engine renders that much at once, and the input waits for it.
    EXPECT_LE(static_cast<double>(outputBlock), 0.016 * kEngineRate);
    EXPECT_LE(mostWaiting, incoming + outputBlock + 2 * kEngineFrames);
    // Between calls, at most what the last call's renders left of its input.
    EXPECT_LE(leastWaiting, outputBlock + kEngineFrames);
    std::printf("device %.0f Hz, %d channel(s), block %lu: the step landed %.1f engine frames (%.2f ms) late, "
                "written %ld call(s) after the one it arrived in; %.0f frames arrived, %ld written; "
                "%zu to %zu frames waiting (a call brings up to %zu, an output block takes %zu)\n",
                c.deviceRate, c.channels, c.block, delay, 1000.0 * delay / kEngineRate, callsLate, arrived,
                static_cast<long>(live.writtenFrames()), leastWaiting, mostWaiting, incoming, outputBlock);
}

INSTANTIATE_TEST_SUITE_P(Blocks, LiveFeedTest,
                         ::testing::Values(Case{44100.0, 2, 64}, Case{44100.0, 1, 256}, Case{44100.0, 2, 3000},
                                           Case{44100.0, 2, 1}, Case{48000.0, 2, 256}, Case{48000.0, 1, 77},
                                           Case{22050.0, 2, 4096}, Case{22050.0, 1, 77}, Case{96000.0, 1, 1024}),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return "At" + std::to_string(static_cast<int>(param.param.deviceRate)) + "Hz" +
                                    (param.param.channels == 1 ? "Mono" : "Stereo") + "In" +
                                    std::to_string(param.param.block) + "FrameBlocks";
                         });

} // namespace
} // namespace obrelle
