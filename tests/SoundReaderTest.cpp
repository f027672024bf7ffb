// Reading sound files into the engine's interleaved stereo samples.
#include "source/SoundReader.h"

#include "SoundFiles.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace obrelle {
namespace {

using testing::TempDir;
using testing::writeSound;

// Copies the 16-bit buffer: two values per frame, since every file is read as stereo.
std::vector<int16_t> asVector(const SourceSound& s)
{
    return std::vector<int16_t>(s.samples16.get(), s.samples16.get() + 2 * s.frames);
}

std::vector<int32_t> asVector32(const SourceSound& s)
{
    return std::vector<int32_t>(s.samples32.get(), s.samples32.get() + 2 * s.frames);
}

TEST(SoundReader, ChannelLayoutsBecomeStereo)
{
    TempDir dir;
    struct Case {
        const char* name;
        int channels;
        std::vector<short> data;
        std::vector<int16_t> stereo;
    };
    // Mono is spread to both sides. More than two channels keep the first two of each frame, so
    // six channels of 12 values are 2 frames: 1, 2, 11, 12.
    const Case cases[] = {
        {"stereo", 2, {1000, -1000, 32767, -32768}, {1000, -1000, 32767, -32768}},
        {"mono", 1, {5, -7, 9}, {5, 5, -7, -7, 9, 9}},
        {"six channels", 6, {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}, {1, 2, 11, 12}},
        {"eight channels", 8, {-1, -2, 0, 0, 0, 0, 0, 9}, {-1, -2}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string(c.name) + ".wav");
        ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, c.channels, 22050, c.data));
        SourceSound sound;
        std::string error;
        ASSERT_TRUE(readSoundFile(path, 2, sound, error)) << c.name << ": " << error;
        EXPECT_EQ(asVector(sound), c.stereo) << c.name;
        EXPECT_EQ(sound.sampleRate, 22050);

        // In 24-bit mode the library fills the upper bits of the 32-bit values.
        ASSERT_TRUE(readSoundFile(path, 3, sound, error)) << c.name;
        std::vector<int32_t> wide;
        for (int16_t v : c.stereo)
            wide.push_back(static_cast<int32_t>(v) * 65536);
        EXPECT_EQ(asVector32(sound), wide) << c.name;
    }
}

TEST(SoundReader, FloatFilesScaleFullScaleToFullScale)
{
    TempDir dir;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> data = {0.5, -1.0, 1.5, nan, -0.25, 1e-9, -3.0, 0.0};
    // These fit scaling by 32767 (2147483647 at 32 bits) with rounding. 0.5 gives 16383.5, kept as
    // 16384. 1e-9 gives about 2.1 at 32 bits, kept as 2, and 0 at 16 bits. NaN becomes 0. Values
    // past full scale clip: 1.5 to the maximum and -3.0 to the type's minimum, while -1.0 stays
    // one above that minimum.
    const std::vector<int16_t> as16 = {16384, -32767, 32767, 0, -8192, 0, -32768, 0};
    const std::vector<int32_t> as32 = {1073741824, -2147483647, 2147483647, 0, -536870912, 2,
                                       std::numeric_limits<int32_t>::min(), 0};
    for (const int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        // Both subtypes use the same path; the second write replaces the first.
        const std::string path = dir.file("float.wav");
        ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | subtype, 2, 48000, data));
        SourceSound sound;
        std::string error;
        ASSERT_TRUE(readSoundFile(path, 2, sound, error)) << error;
        EXPECT_EQ(asVector(sound), as16) << subtype;
        ASSERT_TRUE(readSoundFile(path, 3, sound, error)) << error;
        EXPECT_EQ(asVector32(sound), as32) << subtype;
    }

    // Mono float is spread like any mono file.
    const std::string mono = dir.file("mono.wav");
    ASSERT_TRUE(writeSound(mono, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000, std::vector<double>{0.25}));
    SourceSound sound;
    std::string error;
    ASSERT_TRUE(readSoundFile(mono, 2, sound, error));
    // 0.25 at 16 bits is 8191.75, kept as 8192 on both sides.
    EXPECT_EQ(asVector(sound), (std::vector<int16_t>{8192, 8192}));
}

TEST(SoundReader, TwentyFourBitFilesReadAsSixteenBitKeepTheTopBits)
{
    TempDir dir;
    const std::string path = dir.file("24.wav");
    ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000,
                           std::vector<int>{0x12345600, -0x12345600}));
    SourceSound sound;
    std::string error;
    ASSERT_TRUE(readSoundFile(path, 2, sound, error));
    // At 16 bits the top 16 bits are kept, rounding down: 0x12345600 gives 0x1234, while
    // -0x12345600 gives -0x1235.
    EXPECT_EQ(asVector(sound), (std::vector<int16_t>{0x1234, -0x1235}));
    ASSERT_TRUE(readSoundFile(path, 3, sound, error));
    EXPECT_EQ(asVector32(sound), (std::vector<int32_t>{0x12345600, -0x12345600}));
    EXPECT_EQ(sound.sampleRate, 96000);
}

TEST(SoundReader, FailuresExplainThemselves)
{
    TempDir dir;
    const std::string empty = dir.file("empty.wav");
    ASSERT_TRUE(writeSound(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{}));
    SourceSound sound;
    std::string error;
    EXPECT_FALSE(readSoundFile(empty, 2, sound, error));
    // A header with no frames is its own status, not a failure to open.
    EXPECT_EQ(error, readStatusMessage(ReadStatus::noFrames));

    EXPECT_FALSE(readSoundFile(dir.file("missing.wav"), 2, sound, error));
    EXPECT_NE(error.find("missing.wav"), std::string::npos) << error;

    SF_INFO tooLong{};
    // checkSoundInfo judges the header fields alone: 2^30 stereo frames is refused as tooLong, and
    // one frame fewer passes.
    tooLong.frames = int64_t{1} << 30;
    tooLong.channels = 2;
    EXPECT_EQ(checkSoundInfo(tooLong), ReadStatus::tooLong);
    tooLong.frames -= 1;
    EXPECT_EQ(checkSoundInfo(tooLong), ReadStatus::ok);
}

} // namespace
} // namespace obrelle
