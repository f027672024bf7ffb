// The sound output without a window: what its state says after each step, on
// PortAudio with a private ALSA configuration (a device that takes every
// frame, or none at all) and no JACK server.
#include "engine/stream/SoundOutput.h"

#include "engine/EngineState.h"
#include "engine/LiveSource.h"
#include "engine/stream/AudioDevices.h"

#include "tests/engine/EngineFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace obrelle {
namespace {

const char* const kLostText =
    "The sound output was lost: its device or sound server went away. Start plays again once it is back.";

// Points the audio library at a configuration of the test's own, before it
// is first started in the process, and keeps it off any JACK server running.
class SoundOutputTest : public ::testing::Test {
protected:
    void useAlsa(bool withDevice)
    {
        const std::string conf = dir.file("asound.conf");
        std::ofstream out(conf);
        if (withDevice)
            out << "pcm.!default { type file slave.pcm \"nullsink\" file \"" << dir.file("capture.raw")
                << "\" format \"raw\" }\npcm.nullsink { type null }\n";
        else
            out << "pcm.!default { type hw card 7 }\n";
        out.close();
        setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
        setenv("JACK_DEFAULT_SERVER", ("obrelle-none-" + std::to_string(getpid())).c_str(), 1);
    }

    // A short sound, ready to play as a load leaves the engine.
    void loadSound()
    {
        std::vector<int16_t> samples(2 * 4000);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
        testing::loadSamples16(state, samples);
        prepareForSound(state, ControlValues{}, 4000, kBitDepth16);
    }

    testing::TempDir dir;
    EngineState state;
};

TEST_F(SoundOutputTest, StartAndStopFollowTheStreamAndASettingsChangeWaitsForTheNextOpen)
{
    useAlsa(true);
    SoundOutput output;
    ASSERT_TRUE(output.initialize());
    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::nothing) << "nothing is open yet";
    EXPECT_FALSE(output.running());

    loadSound();
    OutputReport report = output.open(state, 44100);
    ASSERT_EQ(report.event, OutputEvent::started) << report.message;
    EXPECT_TRUE(report.message.empty());
    EXPECT_TRUE(output.running());
    EXPECT_TRUE(output.ready());
    EXPECT_EQ(output.soundRate(), 44100);
    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::nothing) << "already playing";

    EXPECT_EQ(output.stop().event, OutputEvent::stopped);
    EXPECT_FALSE(output.running());
    EXPECT_TRUE(output.ready()) << "a stopped stream starts again as it is";
    EXPECT_EQ(output.stop().event, OutputEvent::nothing);
    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::started);
    EXPECT_EQ(output.stop().event, OutputEvent::stopped);

    // The stream open now was made with the old settings: it never plays again.
    output.setSettings({kBitDepth16, 256, ""});
    output.discard();
    EXPECT_FALSE(output.ready());
    EXPECT_FALSE(output.wasLost());
    EXPECT_EQ(output.settings().framesPerBuffer, 256);
    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::nothing);
    EXPECT_FALSE(output.running());
    EXPECT_EQ(output.open(state, 44100).event, OutputEvent::started);
    EXPECT_EQ(output.stop().event, OutputEvent::stopped);
}

TEST_F(SoundOutputTest, AfterALossStartOpensAfreshUnlessTheSoundOrTheSettingsWentMeanwhile)
{
    useAlsa(true);
    SoundOutput output;
    ASSERT_TRUE(output.initialize());
    loadSound();
    ASSERT_EQ(output.open(state, 44100).event, OutputEvent::started);

    const OutputReport lost = output.markLost();
    EXPECT_EQ(lost.event, OutputEvent::lost);
    EXPECT_EQ(lost.message, kLostText);
    EXPECT_FALSE(output.running());
    EXPECT_FALSE(output.ready());
    EXPECT_TRUE(output.wasLost());
    EXPECT_EQ(output.check().event, OutputEvent::nothing) << "reported once";

    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::started) << "Start opens the output afresh";
    EXPECT_TRUE(output.running());
    EXPECT_FALSE(output.wasLost());

    // Lost again, then a setting changes: Start waits for a new open.
    output.markLost();
    output.setSettings({kBitDepth16, 128, ""});
    output.discard();
    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::nothing);
    EXPECT_FALSE(output.running());

    // Lost with no sound in the engine: nothing to open.
    ASSERT_EQ(output.open(state, 44100).event, OutputEvent::started);
    output.markLost();
    state.totalSamples = 0;
    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::nothing);
    EXPECT_FALSE(output.running());
    output.close();
}

TEST_F(SoundOutputTest, WithNoDeviceOpeningSaysWhyAndStartIsRefused)
{
    useAlsa(false);
    SoundOutput output;
    ASSERT_TRUE(output.initialize());
    loadSound();
    const OutputReport report = output.open(state, 44100);
    EXPECT_EQ(report.event, OutputEvent::openFailed);
    EXPECT_EQ(report.message, "Error opening PA stream: Device unavailable");
    EXPECT_NE(output.lastError(), 0);
    EXPECT_FALSE(output.ready());
    EXPECT_FALSE(output.running());
    EXPECT_EQ(output.start(state, 44100).event, OutputEvent::nothing);
    EXPECT_FALSE(output.running());
    EXPECT_EQ(output.stop().event, OutputEvent::nothing);
}

} // namespace
} // namespace obrelle

namespace obrelle {
namespace {

// The loudest whole frequency from 100 to 2000 Hz of one second (rate
// samples) of one channel of interleaved 16-bit stereo.
int loudestFrequency(const std::vector<int16_t>& stereo, int channel, std::size_t from, int rate)
{
    const double pi = 3.14159265358979323846;
    int best = 0;
    double bestPower = -1.0;
    for (int f = 100; f <= 2000; ++f) {
        const double c = 2.0 * std::cos(2.0 * pi * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (int i = 0; i < rate; ++i) {
            const double s = stereo[2 * (from + static_cast<std::size_t>(i)) + static_cast<std::size_t>(channel)] +
                             c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// Live input on ALSA's default device, in one duplex stream with the output:
// a device whose capture reads a file of a sine (left 440 Hz, right 660 Hz)
// and whose playback writes every frame to another. The grains play each
// lane's sine at its pitch, in its lane.
TEST(LiveInputOnAlsa, TheDefaultInputIsGranulatedInADuplexStream)
{
    testing::TempDir dir;
    const int rate = 44100;
    {
        std::vector<int16_t> sine(2 * 20 * static_cast<std::size_t>(rate));
        for (std::size_t i = 0; i < sine.size() / 2; ++i) {
            sine[2 * i] = static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.14159265358979323846 * 440.0 *
                                                                   static_cast<double>(i) / rate));
            sine[2 * i + 1] = static_cast<int16_t>(16000.0 * std::sin(2.0 * 3.14159265358979323846 * 660.0 *
                                                                       static_cast<double>(i) / rate));
        }
        std::ofstream in(dir.file("in.raw"), std::ios::binary);
        in.write(reinterpret_cast<const char*>(sine.data()), static_cast<std::streamsize>(sine.size() * 2));
    }
    const std::string conf = dir.file("asound.conf");
    {
        std::ofstream out(conf);
        out << "pcm.!default { type file slave.pcm \"nullsink\" file \"" << dir.file("out.raw") << "\" infile \""
            << dir.file("in.raw") << "\" format \"raw\" }\npcm.nullsink { type null }\n";
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", ("obrelle-none-" + std::to_string(getpid())).c_str(), 1);

    SoundOutput output;
    ASSERT_TRUE(output.initialize());
    EXPECT_FALSE(listInputDevices().empty());
    EngineState state;
    LiveSource live;
    // No Jitter: its read offsets are whole samples, and an odd one reads the
    // other lane.
    ASSERT_TRUE(live.prepare(state, ControlValues{0, 100, 50, 20, 50, 50, 0, 50}, LiveSource::ringFramesFor(2.0, rate),
                             kBitDepth16,
                             AudioStream::livePendingFrames(64), 441));
    const OutputReport opened = output.openLive(state, rate, "");
    ASSERT_EQ(opened.event, OutputEvent::started) << opened.message;
    // The device runs free, far faster than real time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (live.writtenFrames() < 4 * rate && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(output.stop().event, OutputEvent::stopped);
    output.close();
    EXPECT_GE(live.writtenFrames(), 4 * rate);
    EXPECT_EQ(live.droppedFrames(), 0u);

    std::ifstream played(dir.file("out.raw"), std::ios::binary);
    std::vector<int16_t> heard(2 * 4 * static_cast<std::size_t>(rate));
    played.read(reinterpret_cast<char*>(heard.data()), static_cast<std::streamsize>(heard.size() * 2));
    ASSERT_EQ(played.gcount(), static_cast<std::streamsize>(heard.size() * 2));
    // The third second: the ring long filled.
    EXPECT_EQ(loudestFrequency(heard, 0, 2 * static_cast<std::size_t>(rate), rate), 440);
    EXPECT_EQ(loudestFrequency(heard, 1, 2 * static_cast<std::size_t>(rate), rate), 660);
}

} // namespace
} // namespace obrelle
