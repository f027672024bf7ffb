// The sound output without a window: what its state says after each step, on
// PortAudio with a private ALSA configuration (a device that takes every
// frame, or none at all) and no JACK server.
#include "engine/stream/SoundOutput.h"

#include "engine/EngineState.h"

#include "tests/engine/EngineFixture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
