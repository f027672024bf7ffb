// Live input on a JACK server of the test's own (tests/support/run-jack):
// Obrelle's client takes what arrives on in_1 and in_2 into the live source
// and plays its grains on out_1 and out_2. A client of the test's own plays a
// sine into the inputs, another listens to the outputs.
#include "engine/stream/SoundOutput.h"

#include "engine/EngineState.h"
#include "engine/LiveSource.h"
#include "engine/stream/AudioDevices.h"
#include "engine/stream/JackOutput.h"

#include "tests/engine/stream/JackListener.h"
#include "tests/engine/stream/JackSine.h"
#include "tests/engine/stream/JackServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrelle {
namespace {

using testing::JackServer;
using testing::JackSine;

constexpr double kPi = 3.14159265358979323846;

// The loudest frequency between 100 and 2000 Hz, to 1 Hz, of `frames` (one
// second) of one channel of interleaved stereo, and the share of the
// channel's power within 20 Hz of it.
struct Peak {
    double frequency = 0.0;
    double share = 0.0;
};

Peak loudest(const std::vector<float>& stereo, int channel, std::size_t from, std::size_t frames, double rate)
{
    double total = 0.0;
    for (std::size_t i = 0; i < frames; ++i)
        total += static_cast<double>(stereo[2 * (from + i) + channel]) * stereo[2 * (from + i) + channel];
    // Goertzel at every whole frequency: over one second these are the DFT's bins.
    std::vector<double> power(2001, 0.0);
    Peak best;
    for (int f = 100; f <= 2000; ++f) {
        const double w = 2.0 * kPi * f / rate;
        const double c = 2.0 * std::cos(w);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double s = stereo[2 * (from + i) + channel] + c * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        power[f] = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power[f] > power[static_cast<int>(best.frequency)])
            best.frequency = f;
    }
    // A bin's power N^2 A^2 / 4 against the channel's N A^2 / 2: 2 |X|^2 / N.
    double near = 0.0;
    for (int f = static_cast<int>(best.frequency) - 20; f <= static_cast<int>(best.frequency) + 20; ++f)
        if (f >= 100 && f <= 2000)
            near += 2.0 * power[f] / static_cast<double>(frames);
    best.share = total > 0.0 ? near / total : 0.0;
    return best;
}

class LiveInputOnJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("OBRELLE_TEST_JACK"))
            GTEST_SKIP() << "needs a JACK server of the test's own (tests/support/run-jack)";
        ASSERT_TRUE(jackOutput().lookNow(std::chrono::milliseconds(3000)));
        ASSERT_TRUE(output.initialize());
    }

    SoundOutput output;
};

std::vector<std::string> portsOf(jack_client_t* client, const std::string& pattern, unsigned long flags)
{
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags);
    for (int i = 0; ports && ports[i]; ++i)
        names.emplace_back(ports[i]);
    jack_free(ports);
    return names;
}

// The inputs are the client's own ports, listed as an input device, taking
// the server's capture the first time.
TEST_F(LiveInputOnJack, InputPortsAreRegisteredListedAndTakeTheCaptureTheFirstTime)
{
    jack_client_t* probe = jack_client_open("obrelle-test-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    const std::string name = jackOutput().clientName();
    EXPECT_EQ(name, "Obrelle");
    EXPECT_EQ(portsOf(probe, "^" + name + ":in_", JackPortIsInput),
              (std::vector<std::string>{name + ":in_1", name + ":in_2"}));
    EXPECT_EQ(portsOf(probe, "^" + name + ":out_", JackPortIsOutput),
              (std::vector<std::string>{name + ":out_1", name + ":out_2"}));
    const std::vector<std::string> capture = portsOf(probe, "^system:capture_", JackPortIsOutput);
    ASSERT_GE(capture.size(), 2u);
    jack_port_t* in1 = jack_port_by_name(probe, (name + ":in_1").c_str());
    jack_port_t* in2 = jack_port_by_name(probe, (name + ":in_2").c_str());
    EXPECT_TRUE(jack_port_connected_to(in1, capture[0].c_str()));
    EXPECT_TRUE(jack_port_connected_to(in2, capture[1].c_str()));
    jack_client_close(probe);

    bool listed = false;
    for (const OutputDevice& device : listInputDevices())
        listed = listed || (device.index == kJackDevice && device.key() == "JACK Audio Connection Kit / Obrelle");
    EXPECT_TRUE(listed);
    EXPECT_EQ(findInputDevice("JACK Audio Connection Kit / Obrelle"), kJackDevice);
    EXPECT_EQ(findInputDevice(""), -1);
    EXPECT_EQ(findInputDevice("JACK Audio Connection Kit / nowhere"), -1);
}

// A sine into in_1 (440 Hz) and another into in_2 (660 Hz) come out of out_1
// and out_2 at their pitch, each in its lane, with
// the engine at the server's rate and at another (input and output converted),
// 16 and 24 bits.
TEST_F(LiveInputOnJack, ASineIntoTheInputsIsGranulatedAtItsPitch)
{
    struct Case {
        int engineRate;
        int32_t bitDepth;
    };
    for (const Case c : {Case{44100, kBitDepth16}, Case{48000, kBitDepth24}, Case{22050, kBitDepth16}}) {
        SCOPED_TRACE(c.engineRate);
        OutputSettings settings;
        settings.bitDepth = c.bitDepth;
        settings.framesPerBuffer = 64;
        output.setSettings(settings);

        EngineState state;
        LiveSource live;
        // No Jitter: its read offsets are whole samples, and an odd one reads
        // the other lane.
        ASSERT_TRUE(live.prepare(state, ControlValues{0, 100, 50, 20, 50, 50, 0, 50},
                                 LiveSource::ringFramesFor(2.0, c.engineRate), c.bitDepth,
                                 AudioStream::livePendingFrames(settings.framesPerBuffer),
                                 static_cast<int64_t>(LiveSource::kSeamSeconds * c.engineRate)));
        const OutputReport opened = output.openLive(state, c.engineRate, "JACK Audio Connection Kit / Obrelle");
        ASSERT_EQ(opened.event, OutputEvent::started) << opened.message;
        EXPECT_TRUE(output.live());

        JackSine sine(440.0, 660.0);
        ASSERT_TRUE(sine.active());
        const std::string name = jackOutput().clientName();
        ASSERT_TRUE(sine.playInto(name + ":in_1", name + ":in_2"));
        testing::JackListener listener(static_cast<std::size_t>(jackOutput().rate() * 6));
        ASSERT_TRUE(listener.active());
        ASSERT_EQ(listener.listenTo(name), 2);

        // The ring fills, then a second of what the grains play.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        const std::size_t rate = listener.rate();
        while (listener.framesHeard() < 2 * rate && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(output.check().event, OutputEvent::nothing);
        EXPECT_EQ(output.stop().event, OutputEvent::stopped);
        const std::vector<float> heard = listener.heard();
        ASSERT_GE(heard.size(), 4 * rate);

        EXPECT_GT(live.writtenFrames(), c.engineRate / 2);
        EXPECT_EQ(live.droppedFrames(), 0u);
        for (int channel = 0; channel < 2; ++channel) {
            const Peak peak = loudest(heard, channel, rate, rate, static_cast<double>(rate));
            EXPECT_NEAR(peak.frequency, channel == 0 ? 440.0 : 660.0, 2.0) << "channel " << channel;
            // Mostly that sine, not noise around it.
            EXPECT_GT(peak.share, 0.8) << "channel " << channel;
        }
        output.close();
    }
}

// An input device chosen that is not there now: a clear message, nothing
// playing, and Start tries it again.
TEST_F(LiveInputOnJack, AnInputDeviceNotThereSaysSoAndNothingOpens)
{
    EngineState state;
    LiveSource live;
    ASSERT_TRUE(live.prepare(state, ControlValues{}, 44100, kBitDepth16, AudioStream::livePendingFrames(64), 441));
    const OutputReport report = output.openLive(state, 44100, "ALSA / no such card");
    EXPECT_EQ(report.event, OutputEvent::openFailed);
    EXPECT_EQ(report.message,
              "The input device \"ALSA / no such card\" is not there. Live Input works again once it is back.");
    EXPECT_FALSE(output.running());
}


// The server goes away under a live stream: the loss is reported, naming the
// input; on the next server Start opens the
// live stream again and the input's frames arrive once more.
TEST(LiveInputOnAServer, AServerThatGoesAwayIsALostInputAndLiveInputWorksAgainOnTheNext)
{
    if (!std::getenv("OBRELLE_TEST_SERVER"))
        GTEST_SKIP() << "needs tests/support/run-server";
    const std::string key = "JACK Audio Connection Kit / Obrelle";
    auto server = std::make_unique<JackServer>();
    ASSERT_TRUE(server->ready());
    ASSERT_TRUE(jackOutput().lookNow(std::chrono::milliseconds(3000)));
    SoundOutput output;
    ASSERT_TRUE(output.initialize());
    EngineState state;
    LiveSource live;
    ASSERT_TRUE(live.prepare(state, ControlValues{}, 44100, kBitDepth16, AudioStream::livePendingFrames(64), 441));
    ASSERT_EQ(output.openLive(state, 44100, key).event, OutputEvent::started);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t before = live.writtenFrames();
    EXPECT_GT(before, 0);

    server->kill();
    OutputReport report;
    const auto stoppedAt = std::chrono::steady_clock::now();
    while (report.event == OutputEvent::nothing &&
           std::chrono::steady_clock::now() - stoppedAt < std::chrono::seconds(3)) {
        report = output.check();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(report.event, OutputEvent::lost);
    EXPECT_EQ(report.message, "The live input \"" + key +
                                  "\" or the sound output was lost: a device or sound server went away. "
                                  "Live Input works again once it is back.");
    EXPECT_FALSE(output.running());
    EXPECT_TRUE(output.wasLost());

    server = std::make_unique<JackServer>();
    ASSERT_TRUE(server->ready());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!jackOutput().lookNow(std::chrono::milliseconds(500)) && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(jackOutput().connected());
    const OutputReport again = output.start(state, 44100);
    ASSERT_EQ(again.event, OutputEvent::started) << again.message;
    EXPECT_TRUE(output.live());
    const int64_t resumed = live.writtenFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(live.writtenFrames(), resumed + 44100 / 10);
    EXPECT_EQ(output.stop().event, OutputEvent::stopped);
    output.close();
}

} // namespace
} // namespace obrelle
