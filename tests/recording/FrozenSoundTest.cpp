// Saving a frozen live buffer: the file holds what the ring holds, oldest
// frame first, across the ring's wrap, in both sample formats; a save that
// cannot be made leaves nothing behind and what was there untouched.
#include "recording/FrozenSound.h"

#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace obrelle {
namespace {

using testing::TempDir;

constexpr unsigned long kBlock = 64;

// Arrival a comes in as this sample in both lanes (24-bit values keep their
// low byte empty, as the file's 24 bits hold them).
int32_t arrivalValue(int64_t a, int32_t bitDepth)
{
    return bitDepth == kBitDepth16 ? static_cast<int32_t>(8 * (a + 1)) : static_cast<int32_t>((a + 1) << 12);
}

// Feeds `arrivals` frames in 64-frame buffers into a live source of `ring`
// frames, then freezes it.
struct FrozenRing {
    EngineState state;
    LiveSource live;

    FrozenRing(int64_t ring, int32_t bitDepth, int64_t arrivals)
    {
        EXPECT_TRUE(live.prepare(state, ControlValues{}, ring, bitDepth, kBlock, 4));
        GrainSynth synth(64);
        synth.beginStream(1000.0);
        std::vector<int32_t> in32(2 * kBlock), out32(2 * kBlock);
        std::vector<int16_t> in16(2 * kBlock), out16(2 * kBlock);
        for (int64_t t = 0; t < arrivals; t += kBlock) {
            for (unsigned long f = 0; f < kBlock; ++f) {
                const int32_t v = arrivalValue(t + static_cast<int64_t>(f), bitDepth);
                in32[2 * f] = in32[2 * f + 1] = v;
                in16[2 * f] = in16[2 * f + 1] = static_cast<int16_t>(v);
            }
            if (bitDepth == kBitDepth16) {
                live.push(in16.data(), kBlock);
                synth.render(state, out16.data(), kBlock);
            } else {
                live.push(in32.data(), kBlock);
                synth.render(state, out32.data(), kBlock);
            }
        }
        live.freeze = true;
        if (bitDepth == kBitDepth16)
            synth.render(state, out16.data(), kBlock);
        else
            synth.render(state, out32.data(), kBlock);
        EXPECT_TRUE(live.frozen());
    }
};

std::vector<int32_t> leftLane(const std::string& path, SF_INFO& info)
{
    info = SF_INFO{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f)
        return {};
    std::vector<int32_t> frames(static_cast<std::size_t>(2 * info.frames));
    sf_readf_int(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<int32_t> left;
    for (std::size_t i = 0; i < frames.size(); i += 2)
        left.push_back(frames[i]);
    return left;
}

TEST(FrozenSound, TheFileHoldsTheRingOldestFirst)
{
    struct Case {
        const char* what;
        int32_t bitDepth;
        int64_t ring;
        int64_t arrivals;
    };
    const Case cases[] = {
        {"16-bit, wrapped", kBitDepth16, 1000, 1664},
        {"24-bit, wrapped", kBitDepth24, 1000, 1664},
        {"not yet full", kBitDepth16, 1000, 640},
        {"wrapped exactly at the end", kBitDepth24, 640, 1280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrozenRing frozen(c.ring, c.bitDepth, c.arrivals);
        TempDir dir;
        const std::string path = dir.file("moment.wav");
        std::string error;
        ASSERT_TRUE(saveFrozenSound(frozen.state, frozen.live, path, 44100, error)) << error;
        SF_INFO info;
        const std::vector<int32_t> left = leftLane(path, info);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.bitDepth == kBitDepth16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        const int64_t held = std::min(c.ring, c.arrivals);
        ASSERT_EQ(static_cast<int64_t>(left.size()), held);
        // sf_readf_int gives every format at 32-bit scale.
        const int shift = c.bitDepth == kBitDepth16 ? 16 : 0;
        for (int64_t k = 0; k < held; ++k)
            ASSERT_EQ(left[static_cast<std::size_t>(k)],
                      arrivalValue(c.arrivals - held + k, c.bitDepth) * (1 << shift))
                << "frame " << k;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "nothing else beside it";
    }
}

TEST(FrozenSound, ASaveThatFailsLeavesNothingAndKeepsWhatWasThere)
{
    FrozenRing frozen(1000, kBitDepth16, 1280);
    TempDir dir;
    std::string error;

    // A folder that is not there: nothing is made.
    EXPECT_FALSE(saveFrozenSound(frozen.state, frozen.live, dir.file("gone/moment.wav"), 44100, error));
    EXPECT_NE(error.find("gone/moment.wav"), std::string::npos) << error;

    // A folder by the name: it stays, and no partial file is left beside it.
    std::filesystem::create_directory(dir.file("taken.wav"));
    error.clear();
    EXPECT_FALSE(saveFrozenSound(frozen.state, frozen.live, dir.file("taken.wav"), 44100, error));
    EXPECT_NE(error.find("taken.wav"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.wav")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    // An empty ring has nothing to save, and says so.
    EngineState state;
    LiveSource empty;
    ASSERT_TRUE(empty.prepare(state, ControlValues{}, 100, kBitDepth16, kBlock, 4));
    error.clear();
    EXPECT_FALSE(saveFrozenSound(state, empty, dir.file("empty.wav"), 44100, error));
    EXPECT_NE(error.find("holds no sound"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.wav")));

    // A file that is there is replaced whole.
    { std::ofstream(dir.file("old.wav")) << "old"; }
    ASSERT_TRUE(saveFrozenSound(frozen.state, frozen.live, dir.file("old.wav"), 44100, error)) << error;
    SF_INFO info;
    EXPECT_EQ(leftLane(dir.file("old.wav"), info).size(), 1000u);
}

} // namespace
} // namespace obrelle
