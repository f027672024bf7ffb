// Loading sounds and playing them through the virtual sound card: the device
// receives exactly the frames the offline renderer makes for the same settings.
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "engine/GrainSynth.h"

#include "tests/support/HostileFiles.h"
#include "tests/support/TempDir.h"

#include <wx/dcmemory.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;
using testing::TempDir;
using testing::writeSound;

// Writes a 16-bit stereo WAV at 22050 Hz whose left channel mixes two sines and whose right holds
// one; the default 6000 frames become 12000 interleaved samples, the totalSamples the tests below
// expect.
std::string writeChord(const TempDir& dir, int frames = 6000)
{
    std::vector<short> data;
    for (int f = 0; f < frames; ++f) {
        data.push_back(static_cast<short>(12000 * std::sin(f * 0.031) + 8000 * std::sin(f * 0.0071)));
        data.push_back(static_cast<short>(15000 * std::sin(f * 0.023)));
    }
    const std::string path = dir.file("chord.wav");
    EXPECT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, data));
    return path;
}

// Reads the whole file and reinterprets its bytes as native-endian samples; trailing bytes that
// fill no whole sample are dropped, and a missing file gives an empty vector.
template <typename Sample>
std::vector<Sample> readRaw(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
    return samples;
}

// Gives the pixel as "r,g,b" text, so a mismatch prints all three channels at once.
std::string colourAt(const wxImage& image, int x, int y)
{
    return std::to_string(image.GetRed(x, y)) + "," + std::to_string(image.GetGreen(x, y)) + "," +
           std::to_string(image.GetBlue(x, y));
}

// Plays the chord through the device at one output depth, then renders the same frame count
// offline with the window's control values and requires the device's frames, once the leading
// silence is skipped, to match the render value for value.
void playThroughTheDeviceAndCompare(int32_t bitDepth)
{
    TempDir dir;
    const std::string sound = writeChord(dir);
    MurkwellWindow& w = mainWindow();
    // The depth is chosen before the load because a load opens the stream with the settings
    // current at that moment.
    sendMenu(bitDepth == kBitDepth16 ? ids::output16Bit : ids::output24Bit);
    // Seeded before the load, so the grains played come from a fixed sequence.
    processSynth().seed(2024);

    w.loadSourceSound(sound);
    ASSERT_TRUE(w.isStreamRunning());
    ASSERT_TRUE(w.isStreamReady());
    pumpEvents(60);
    sendMenu(ids::stopGrains);
    ASSERT_FALSE(w.isStreamRunning());

    // What the device was given, after the silence it was primed with.
    std::vector<int32_t> captured;
    // Both depths are brought to 32-bit values for comparison with the render: a 16-bit sample
    // moves into the top 16 bits, so 1 becomes 65536.
    if (bitDepth == kBitDepth16) {
        for (int16_t s : readRaw<int16_t>(testing::capturePath()))
            captured.push_back(s * 65536);
    } else {
        for (int32_t s : readRaw<int32_t>(testing::capturePath()))
            captured.push_back(s & ~0xFF);  // a 24-bit file keeps the top 24 bits
    }
    // At least 40000 frames must be captured, leaving room for the priming search and the
    // 30000-frame minimum below.
    ASSERT_GT(captured.size(), 2 * 40000u) << "the stream ran too briefly";
    const auto frames = static_cast<int64_t>(captured.size() / 2);

    const std::string render = dir.file("render.wav");
    std::string error;
    ASSERT_TRUE(testing::renderAsPlayed(sound, render, bitDepth, frames, w.controlValues(), error)) << error;

    SF_INFO info;
    const std::vector<int32_t> rendered = testing::readSound<int32_t>(render, info);
    // The render must be at least as long as the capture, or the std::equal calls below would read
    // past its end.
    ASSERT_GE(rendered.size(), static_cast<std::size_t>(frames) * 2);

    // The device was primed with silence before the first buffer: find where
    // the stream's frames begin, then every one of them must match.
    std::size_t priming = 0;
    // The first 2000 rendered frames (4000 values) are searched for in the capture one frame (two
    // values) at a time, up to 8192 frames in; a match at 512 values means 256 silent frames came
    // first.
    const std::size_t probe = 2 * 2000;
    while (priming < 2 * 8192 &&
           !std::equal(rendered.begin(), rendered.begin() + probe, captured.begin() + priming))
        priming += 2;
    ASSERT_LT(priming, 2 * 8192u) << "the rendered frames were not found in the capture";
    // Everything before the match must be exact zeros, the silence the device was primed with.
    EXPECT_TRUE(std::all_of(captured.begin(), captured.begin() + priming, [](int32_t x) { return x == 0; }));
    const std::size_t compared = captured.size() - priming;
    EXPECT_TRUE(std::equal(captured.begin() + priming, captured.end(), rendered.begin()))
        << "of " << compared / 2 << " frames played";
    // At least 30000 frames must be left for the comparison after the priming.
    EXPECT_GT(compared, 2 * 30000u);
}

TEST(SoundPath, DeviceGetsTheRenderersFrames16)
{
    playThroughTheDeviceAndCompare(kBitDepth16);
}

TEST(SoundPath, DeviceGetsTheRenderersFrames24)
{
    playThroughTheDeviceAndCompare(kBitDepth24);
}

TEST(SoundPath, LoadDrawsTheWaveformAndASettingChangeBringsBackTheCloud)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(writeChord(dir));
    ASSERT_TRUE(w.isStreamRunning());
    EXPECT_EQ(w.engineState().totalSamples, 12000);
    const wxImage drawn = w.waveform()->GetBitmap().ConvertToImage();
    EXPECT_EQ(drawn.GetSize(), wxSize(500, 200));
    EXPECT_EQ(colourAt(drawn, 250, 50), "224,227,195");
    EXPECT_EQ(colourAt(drawn, 3, 10), "158,167,54");

    // A buffer-size change discards the open stream, so the waveform gives way to the cloud
    // picture.
    sendMenu(ids::buffer128);
    EXPECT_FALSE(w.isStreamRunning());
    EXPECT_FALSE(w.isStreamReady());
    EXPECT_TRUE(w.waveform()->GetBitmap().IsSameAs(w.cloudPicture()));
    sendMenu(ids::startGrains);  // nothing to start until a sound is loaded again
    EXPECT_FALSE(w.isStreamRunning());
    w.loadSourceSound(dir.file("chord.wav"));
    EXPECT_TRUE(w.isStreamRunning());
    // Sets the buffer size back, because the tests that follow share this same main window.
    sendMenu(ids::buffer64);
}

// Each hostile file, loaded over a sound that is playing: it plays, or the
// window says why and is left with no sound to play.
TEST(SoundPath, HostileFilesPlayOrFailWithAMessage)
{
    MurkwellWindow& w = mainWindow();
    // A fresh chord is loaded before each file, so every hostile file lands on a sound that is
    // playing.
    for (const testing::HostileFile& c : testing::hostileFiles()) {
        TempDir dir;
        w.loadSourceSound(writeChord(dir));
        ASSERT_TRUE(w.isStreamRunning()) << c.name;
        const std::string path = c.make(dir);
        // Names are UTF-8, as the file dialog hands them over.
        const wxString name = wxString::FromUTF8(path);
        if (c.reads) {
            w.loadSourceSound(name);
            EXPECT_TRUE(w.isStreamRunning()) << c.name;
            // The engine holds two interleaved samples per frame, so the expected total is twice
            // the file's frame count.
            ASSERT_EQ(w.engineState().totalSamples, 2 * c.frames) << c.name;
            for (std::size_t i = 0; i < c.head.size(); ++i)
                EXPECT_EQ(w.engineState().samples16[i], c.head[i]) << c.name << " sample " << i;
            EXPECT_FALSE(w.waveform()->GetBitmap().IsSameAs(w.cloudPicture())) << c.name;
            // The stream must still be running after events have been pumped, not just straight
            // after the load.
            pumpEvents(20);
            EXPECT_TRUE(w.isStreamRunning()) << c.name;
            continue;
        }
        // An unreadable file must show exactly its expected message and leave the engine with no
        // samples, so Start has nothing to play.
        wxTEST_DIALOG(w.loadSourceSound(name), ExpectMessage(c.windowMessage));
        EXPECT_FALSE(w.isStreamRunning()) << c.name;
        EXPECT_FALSE(w.isStreamReady()) << c.name;
        EXPECT_EQ(w.engineState().samples16, nullptr) << c.name;
        sendMenu(ids::startGrains);
        EXPECT_FALSE(w.isStreamRunning()) << c.name;
    }
    sendMenu(ids::stopGrains);
}

TEST(SoundPath, BrowseLoadsTheChosenFileAndCancelChangesNothing)
{
    TempDir dir;
    const std::string path = writeChord(dir);
    MurkwellWindow& w = mainWindow();
    wxTEST_DIALOG(sendMenu(ids::browseForAudio), ExpectFile(path));
    EXPECT_TRUE(w.isStreamRunning());
    EXPECT_EQ(w.engineState().totalSamples, 12000);
    // Cancelling the dialog leaves the sound that was already playing running.
    wxTEST_DIALOG(sendMenu(ids::browseForAudio), ExpectFile(path, wxID_CANCEL));
    EXPECT_TRUE(w.isStreamRunning());
    sendMenu(ids::stopGrains);
}

// Runs alone, with an ALSA configuration that has no device.
TEST(NoDevice, LoadShowsTheSoundButCannotPlayIt)
{
    // A non-empty capture path means this run has a sound card, so the test cannot see the
    // missing-device case.
    if (!testing::capturePath().empty())
        GTEST_SKIP() << "needs OBRELLE_TEST_NO_DEVICE";
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    wxTEST_DIALOG(w.loadSourceSound(writeChord(dir)), ExpectMessage("Error opening PA stream: Device unavailable"));
    EXPECT_FALSE(w.isStreamReady());
    EXPECT_FALSE(w.isStreamRunning());
    // The samples were still read and the waveform drawn, even though no stream could open.
    EXPECT_NE(w.engineState().samples16, nullptr);  // in memory and drawn
    EXPECT_FALSE(w.waveform()->GetBitmap().IsSameAs(w.cloudPicture()));
    sendMenu(ids::startGrains);
    EXPECT_FALSE(w.isStreamRunning());
}

} // namespace
} // namespace obrelle
