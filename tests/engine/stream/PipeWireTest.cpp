// The program on a PipeWire server of the test's own (see run-pipewire): the
// default output goes through ALSA's route into PipeWire, and what its sink
// receives has the sound's pitch and level.
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "engine/GrainSynth.h"

#include "tests/engine/stream/PipeWireClients.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;

double rms(const float* samples, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(count));
}

TEST(PipeWire, TheDefaultOutputPlaysThroughItAtTheSoundsPitchAndLevel)
{
    const char* sink = std::getenv("OBRELLE_TEST_PIPEWIRE_SINK");
    if (!sink)
        GTEST_SKIP() << "runs through tests/support/run-pipewire";
    testing::TempDir dir;
    const std::string sound = testing::writeSine(dir);
    const std::string capture = dir.file("sink.wav");
    testing::SinkRecorder recorder(sink, capture);
    ASSERT_TRUE(recorder.running()) << "pw-record did not start";
    pumpEvents(500);

    MurkwellWindow& w = mainWindow();
    ASSERT_TRUE(w.outputDeviceSetting().empty()) << "not on the default output";
    processSynth().seed(2024);
    w.loadSourceSound(sound);
    ASSERT_TRUE(w.isStreamRunning());
    pumpEvents(3000);
    sendMenu(ids::stopGrains);
    pumpEvents(300);
    recorder.stop();

    SF_INFO info;
    const std::vector<float> heard = testing::readSound<float>(capture, info);
    ASSERT_EQ(info.channels, 2);
    // The stretch where the cloud played: from the first to the last sample
    // above a whisper.
    const auto loud = [](float s) { return std::fabs(s) > 0.01f; };
    const auto first = std::find_if(heard.begin(), heard.end(), loud);
    const auto last = std::find_if(heard.rbegin(), heard.rend(), loud).base();
    ASSERT_NE(first, heard.end()) << "the sink heard silence in " << heard.size() / 2 << " frames";
    const std::size_t frames = static_cast<std::size_t>(last - first) / 2;
    ASSERT_GT(frames, 2u * 48000) << "the sink heard only " << frames << " frames";
    // Its middle two seconds, aligned to a frame.
    const std::size_t start = static_cast<std::size_t>(first - heard.begin()) / 2 + (frames - 2 * 48000) / 2;
    const float* middle = heard.data() + 2 * start;
    EXPECT_NEAR(testing::strongestFrequency(middle, 2 * 48000, info.samplerate, 800, 1300), 1000, 10);

    // The level is the engine's: the same cloud rendered offline.
    const std::string render = dir.file("render.wav");
    std::string error;
    ASSERT_TRUE(testing::renderAsPlayed(sound, render, kBitDepth16, 4 * 44100, w.controlValues(), error)) << error;
    SF_INFO renderedInfo;
    const std::vector<float> rendered = testing::readSound<float>(render, renderedInfo);
    const double expected = rms(rendered.data() + 2 * 44100 / 2, 2 * 2 * 44100);
    const double got = rms(middle, 2 * 2 * 48000);
    ASSERT_GT(expected, 0.0);
    EXPECT_NEAR(20 * std::log10(got / expected), 0.0, 1.0)
        << "the sink heard " << got << " RMS, the engine made " << expected;
}

} // namespace
} // namespace obrelle
