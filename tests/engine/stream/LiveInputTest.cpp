// Live input on a JACK server of the test's own (tests/support/run-jack):
// Obrelle's client takes what arrives on in_1 and in_2 into the live source
// and plays its grains on out_1 and out_2. A client of the test's own plays a
// sine into the inputs, another listens to the outputs. Also on a PipeWire
// server of the test's own (tests/support/run-pipewire), through ALSA's
// default device, as on a desktop.
#include "engine/stream/SoundOutput.h"

#include "engine/EngineState.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"
#include "engine/ViewSnapshot.h"
#include "engine/stream/AudioDevices.h"
#include "engine/stream/JackOutput.h"

#include "tests/engine/stream/JackListener.h"
#include "tests/engine/stream/JackSine.h"
#include "tests/engine/stream/JackServer.h"
#include "tests/engine/stream/PipeWireClients.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <cmath>
#include <cstdio>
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

// An ALSA input with the sound playing on JACK: Obrelle's JACK client plays
// only its own inputs, and says which to choose. Last of this program's
// tests: it gives ALSA an input device of the test's own.
TEST_F(LiveInputOnJack, AnInputOutsideJackWithTheOutputOnJackSaysWhatToChoose)
{
    testing::TempDir dir;
    const std::string conf = dir.file("asound.conf");
    {
        std::ofstream out(conf);
        out << "pcm.!default { type null }\n";
    }
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    output.rescanDevices();
    std::string alsaInput;
    for (const OutputDevice& device : listInputDevices())
        if (device.index != kJackDevice && alsaInput.empty())
            alsaInput = device.key();
    ASSERT_FALSE(alsaInput.empty()) << "no ALSA input to choose";
    OutputSettings settings = output.settings();
    settings.deviceKey = "JACK Audio Connection Kit / system";
    output.setSettings(settings);

    EngineState state;
    LiveSource live;
    ASSERT_TRUE(live.prepare(state, ControlValues{}, 44100, kBitDepth16, AudioStream::livePendingFrames(64), 441));
    const OutputReport report = output.openLive(state, 44100, alsaInput);
    EXPECT_EQ(report.event, OutputEvent::openFailed);
    EXPECT_NE(report.message.find("cannot play through JACK, where the sound output is: choose Obrelle's JACK "
                                  "inputs as the input device, or an output device outside JACK."),
              std::string::npos)
        << report.message;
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


double rms(const float* stereo, int channel, std::size_t frames)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i)
        sum += static_cast<double>(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return std::sqrt(sum / static_cast<double>(frames));
}

// The grains' controls of the live tests. No Jitter: its read offsets are
// whole samples, and an odd one reads the other lane.
const ControlValues kSteadyGrains{0, 100, 50, 20, 50, 50, 0, 50};

// What the engine makes of `seconds` of the two sines at `rate`, fed to it in
// 64-frame blocks as a device at its rate would: the grains' level, offline.
std::vector<float> granulatedOffline(double left, double right, int rate, double seconds)
{
    EngineState state;
    LiveSource live;
    processSynth().beginStream(rate);
    processSynth().seed(7);
    if (!live.prepare(state, kSteadyGrains, LiveSource::ringFramesFor(2.0, rate), kBitDepth16,
                      AudioStream::livePendingFrames(64), 441))
        return {};
    StreamFeed feed;
    feed.state = &state;
    feed.engineFrames = 64;
    feed.frameBytes = 4;
    std::vector<unsigned char> fifo(64 * 4);
    feed.fifo = fifo.data();
    feed.fifoCapacity = 64;
    feed.liveInput = true;
    feed.inputChannels = 2;
    feed.inputChunk = 64;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<int16_t> in(2 * 64), out(2 * 64);
    std::vector<float> made;
    made.reserve(2 * frames);
    for (std::size_t done = 0; done < frames; done += 64) {
        for (std::size_t i = 0; i < 64; ++i) {
            const double t = static_cast<double>(done + i) / rate;
            in[2 * i] = static_cast<int16_t>(16384.0 * std::sin(2.0 * kPi * left * t));
            in[2 * i + 1] = static_cast<int16_t>(16384.0 * std::sin(2.0 * kPi * right * t));
        }
        feedFramesFromDevice(feed, in.data(), 2, out.data(), 64, false);
        for (const int16_t s : out)
            made.push_back(static_cast<float>(s) / 32768.0f);
    }
    return made;
}

// On a desktop's PipeWire: a sine played into the default source (440 Hz
// left, 660 Hz right, at half scale) reaches the live source through ALSA's
// default device, in one duplex stream with the output, and the default sink
// plays the grains at each lane's pitch and at the level the engine gives
// that input offline. PipeWire converts and mixes in float: pitch and level
// are compared, not samples.
TEST(LiveInputOnPipeWire, ASineIntoTheDefaultSourceIsGranulatedAtItsPitchAndLevel)
{
    const char* sink = std::getenv("OBRELLE_TEST_PIPEWIRE_SINK");
    const char* source = std::getenv("OBRELLE_TEST_PIPEWIRE_SOURCE");
    if (!sink || !source)
        GTEST_SKIP() << "needs a PipeWire server of the test's own (tests/support/run-pipewire)";
    // No JACK server: ALSA's default device is PipeWire's.
    setenv("JACK_DEFAULT_SERVER", ("obrelle-none-" + std::to_string(getpid())).c_str(), 1);
    testing::TempDir dir;
    const std::string sine = dir.file("sine.wav");
    {
        std::vector<int16_t> frames(2 * 10 * 48000);
        for (std::size_t i = 0; i < frames.size() / 2; ++i) {
            const double t = static_cast<double>(i) / 48000.0;
            frames[2 * i] = static_cast<int16_t>(16384.0 * std::sin(2.0 * kPi * 440.0 * t));
            frames[2 * i + 1] = static_cast<int16_t>(16384.0 * std::sin(2.0 * kPi * 660.0 * t));
        }
        ASSERT_TRUE(testing::writeSound(sine, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, frames));
    }
    SoundOutput output;
    ASSERT_TRUE(output.initialize());

    // The usual sound rate, and a low one; PipeWire itself runs at 48 kHz.
    for (const int rate : {44100, 22050}) {
        SCOPED_TRACE(rate);
        const double seconds = 3.0;
        const std::vector<float> expected = granulatedOffline(440.0, 660.0, rate, seconds);
        ASSERT_FALSE(expected.empty());

        const std::string capture = dir.file("sink-" + std::to_string(rate) + ".wav");
        testing::SinkRecorder recorder(sink, capture);
        ASSERT_TRUE(recorder.running()) << "pw-record did not start";
        testing::SourceFeeder feeder(source, sine);
        ASSERT_TRUE(feeder.linked()) << "pw-cat's ports were not linked to " << source;

        EngineState state;
        LiveSource live;
        processSynth().seed(7);
        ASSERT_TRUE(live.prepare(state, kSteadyGrains, LiveSource::ringFramesFor(2.0, rate), kBitDepth16,
                                 AudioStream::livePendingFrames(64), 441));
        const uint64_t dropoutsBefore = processView().dropouts.load();
        const OutputReport opened = output.openLive(state, rate, "");
        ASSERT_EQ(opened.event, OutputEvent::started) << opened.message;
        const auto began = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - began < std::chrono::duration<double>(seconds))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(output.check().event, OutputEvent::nothing);
        EXPECT_EQ(output.stop().event, OutputEvent::stopped);
        output.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        recorder.stop();
        feeder.stop();
        // Arrived at the input's pace: PipeWire paces the stream.
        EXPECT_GT(live.writtenFrames(), rate * (seconds - 1.0));
        EXPECT_LT(live.writtenFrames(), rate * (seconds + 1.0));
        EXPECT_EQ(live.droppedFrames(), 0u);

        SF_INFO info;
        const std::vector<float> heard = testing::readSound<float>(capture, info);
        ASSERT_EQ(info.channels, 2);
        ASSERT_EQ(info.samplerate, 48000);
        const auto loud = [](float s) { return std::fabs(s) > 0.01f; };
        const auto first = std::find_if(heard.begin(), heard.end(), loud);
        ASSERT_NE(first, heard.end()) << "the sink heard silence in " << heard.size() / 2 << " frames";
        const auto from = static_cast<std::size_t>(first - heard.begin()) / 2;
        ASSERT_GE(heard.size() / 2, from + 2 * 48000) << "the sink heard only " << heard.size() / 2 - from
                                                       << " frames";
        // The second after the first, when the ring has filled, against the
        // engine's second second.
        const std::vector<float> second(heard.begin() + static_cast<std::ptrdiff_t>(2 * (from + 48000)),
                                        heard.begin() + static_cast<std::ptrdiff_t>(2 * (from + 2 * 48000)));
        for (int channel = 0; channel < 2; ++channel) {
            SCOPED_TRACE(channel);
            const Peak peak = loudest(second, channel, 0, 48000, 48000.0);
            EXPECT_NEAR(peak.frequency, channel == 0 ? 440.0 : 660.0, 2.0);
            EXPECT_GT(peak.share, 0.8);
            const double got = rms(second.data(), channel, 48000);
            const double want = rms(expected.data() + 2 * rate, channel, static_cast<std::size_t>(rate));
            ASSERT_GT(want, 0.0);
            const double db = 20.0 * std::log10(got / want);
            EXPECT_NEAR(db, 0.0, 1.5) << "heard " << got << " RMS, offline " << want;
            std::printf("engine at %d Hz, lane %d: %.0f Hz, %.2f of the power within 20 Hz of it, %+.2f dB "
                        "against the offline level; %lu dropouts\n",
                        rate, channel, peak.frequency, peak.share, db,
                        static_cast<unsigned long>(processView().dropouts.load() - dropoutsBefore));
        }
    }
}

} // namespace
} // namespace obrelle
