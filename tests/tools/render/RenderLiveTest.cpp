// obrelle-render --live: a sound file arriving as a live input would.
#include "tools/render/Render.h"

#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"
#include "source/SoundReader.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace obrelle {
namespace {

using testing::TempDir;
using testing::writeSound;

// Default options give liveSeconds 10 and a freezeAt below 0. "--freeze-at 0" is accepted. Each
// bad command line must fail with an error containing the fragment shown: live seconds above 0 and
// at most 600, a finite freeze time of 0 or more, both options only with --live, and both an input
// and an output.
TEST(RenderLiveOptions, ParsesTheLiveOptionsAndRefusesBadOnes)
{
    RenderOptions o;
    bool help;
    std::string error;
    ASSERT_TRUE(parseRenderOptions({"--live", "in.wav", "out.wav", "--live-seconds", "2.5", "--freeze-at", "0"}, o,
                                   help, error))
        << error;
    EXPECT_TRUE(o.live);
    EXPECT_EQ(o.input, "in.wav");
    EXPECT_EQ(o.liveSeconds, 2.5);
    EXPECT_EQ(o.freezeAt, 0.0);
    RenderOptions plain;
    ASSERT_TRUE(parseRenderOptions({"in.wav", "out.wav"}, plain, help, error));
    EXPECT_FALSE(plain.live);
    EXPECT_EQ(plain.liveSeconds, 10.0);
    EXPECT_LT(plain.freezeAt, 0.0);

    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    const Bad bad[] = {
        {{"--live", "a", "b", "--live-seconds", "0"}, "--live-seconds takes a length in seconds above 0"},
        {{"--live", "a", "b", "--live-seconds", "601"}, "at most 600"},
        {{"--live", "a", "b", "--live-seconds", "ten"}, "not \"ten\""},
        {{"--live", "a", "b", "--freeze-at", "-0.5"}, "--freeze-at takes a time in seconds, 0 or more"},
        {{"--live", "a", "b", "--freeze-at", "inf"}, "--freeze-at takes"},
        {{"a", "b", "--freeze-at", "3"}, "--freeze-at applies to a live render only: add --live"},
        {{"a", "b", "--live-seconds", "3"}, "--live-seconds applies to a live render only"},
        {{"--live", "a"}, "give an input sound file and an output"},
    };
    for (const Bad& b : bad) {
        RenderOptions r;
        EXPECT_FALSE(parseRenderOptions(b.args, r, help, error)) << b.says;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
    }
    // The usage text has to document both live options.
    EXPECT_NE(renderUsage().find("--live-seconds S"), std::string::npos);
    EXPECT_NE(renderUsage().find("--freeze-at S"), std::string::npos);
}

// The live render is the live callback's output for the same input: the
// file's frames handed to the stream's feed one buffer at a time, then
// silence, through a ring that wraps, frozen part way.
TEST(RenderLive, EqualsTheLiveFeedDrivenWithTheSameInputAndSeed)
{
    TempDir dir;
    const std::string input = dir.file("voice.wav");
    std::vector<short> data;
    // 6000 stereo frames at 22050 Hz, with 440 Hz on the left and 97 Hz plus a stepped offset on
    // the right, so the two channels differ.
    for (int f = 0; f < 6000; ++f) {
        data.push_back(static_cast<short>(20000 * std::sin(2 * M_PI * 440 * f / 22050.0)));
        data.push_back(static_cast<short>(9000 * std::sin(2 * M_PI * 97 * f / 22050.0) + 3000 * ((f * 7) % 5)));
    }
    ASSERT_TRUE(writeSound(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, data));

    constexpr unsigned long kFpb = 128;
    // 80 buffers of 128 frames make 10240 frames, so silence follows the 6000 input frames.
    constexpr int kBuffers = 80;  // past the input's end
    for (const int32_t depth : {kBitDepth16, kBitDepth24}) {
        SCOPED_TRACE(depth == kBitDepth16 ? "16-bit" : "24-bit");
        RenderOptions o;
        bool help;
        std::string error;
        ASSERT_TRUE(parseRenderOptions({"--live", input, dir.file("cloud.wav"), "--live-seconds", "0.1",
                                        "--freeze-at", "0.35", "--frames", std::to_string(kBuffers * kFpb),
                                        "--frames-per-buffer", std::to_string(kFpb), "--seed", "42", "--bits",
                                        depth == kBitDepth16 ? "16" : "24", "--grain-rate", "90", "--grain-size", "10",
                                        "--scan-rate", "30", "--jitter", "20", "--buffer-rate", "70"},
                                       o, help, error))
            << error;
        RenderSummary summary;
        ASSERT_TRUE(renderToFile(o, summary, error)) << error;

        // The reference path reads the same input at the same depth. It prepares a 0.1-second
        // ring, about 2205 frames, which the input wraps, and sets the synth's clock, stream rate
        // and seed 42 as the render does.
        SourceSound sound;
        ASSERT_TRUE(readSoundFile(input, depth, sound, error));
        EngineState state;
        LiveSource live;
        ASSERT_TRUE(live.prepare(state, o.controls, LiveSource::ringFramesFor(0.1, 22050), depth, kFpb,
                                 LiveSource::ringFramesFor(LiveSource::kSeamSeconds, 22050)));
        GrainSynth& synth = processSynth();
        synth.setClock(1.0);
        synth.beginStream(22050.0);
        synth.seed(42);
        // A frame is two channels of 16-bit samples (4 bytes) or of 32-bit samples (8 bytes).
        const std::size_t frameBytes = depth == kBitDepth16 ? 4 : 8;
        std::vector<unsigned char> fifo(kFpb * frameBytes);
        StreamFeed feed;
        feed.state = &state;
        feed.engineFrames = kFpb;
        feed.frameBytes = frameBytes;
        feed.fifo = fifo.data();
        feed.fifoCapacity = kFpb;
        std::vector<int32_t> expected;
        std::vector<unsigned char> in(kFpb * frameBytes), out(kFpb * frameBytes);
        for (int b = 0; b < kBuffers; ++b) {
            std::fill(in.begin(), in.end(), 0);
            const int64_t first = b * static_cast<int64_t>(kFpb);
            // Input frames left for this buffer: buffer 46 starts at 5888 and gets 112, with the
            // rest left zero. From buffer 47 on it gets none.
            const int64_t have = std::clamp<int64_t>(sound.frames - first, 0, kFpb);
            const void* from = depth == kBitDepth16 ? static_cast<const void*>(sound.samples16.get() + 2 * first)
                                                    : static_cast<const void*>(sound.samples32.get() + 2 * first);
            if (have > 0)
                std::memcpy(in.data(), from, static_cast<std::size_t>(have) * frameBytes);
            // lround(0.35 * 22050) is 7718. Buffer 61, which starts at 7808, is the first fed
            // frozen.
            if (first >= std::lround(0.35 * 22050))
                live.freeze = true;
            feedFramesWithInput(feed, in.data(), kFpb, 2, out.data(), kFpb, false);
            for (unsigned long i = 0; i < 2 * kFpb; ++i) {
                int32_t v;
                if (depth == kBitDepth16)
                    v = reinterpret_cast<const int16_t*>(out.data())[i] * 65536;
                else
                    v = reinterpret_cast<const int32_t*>(out.data())[i] & ~0xFF;
                expected.push_back(v);
            }
        }
        EXPECT_TRUE(live.frozen());
        // 0.35 * 22050 / 128 + 0.5 rounds to 61, so 61 × 128 = 7808 frames were written before the
        // freeze.
        EXPECT_EQ(live.writtenFrames(), std::lround(0.35 * 22050 / kFpb + 0.5) * static_cast<long>(kFpb));

        SF_INFO info{};
        const std::vector<int> written = testing::readSound<int>(o.output, info);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
        // More than half the samples are nonzero, so the equality is not just between two
        // silences.
        EXPECT_GT(std::count_if(written.begin(), written.end(), [](int v) { return v != 0; }),
                  static_cast<long>(written.size() / 2));
    }
}

} // namespace
} // namespace obrelle
