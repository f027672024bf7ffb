// The program on a real JACK server of the test's own (see run-server): a
// sound at another rate than the server's, and the server going away while
// the program plays and records, then coming back.
#include "tests/support/GuiSupport.h"
#include "tests/engine/stream/JackListener.h"
#include "tests/engine/stream/JackServer.h"
#include "tests/engine/stream/JackMidiSender.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "engine/GrainSynth.h"
#include "engine/stream/JackOutput.h"
#include "midi/Bindings.h"
#include "app/MidiWiring.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/filedlg.h>
#include <wx/slider.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrelle {
namespace {

using Clock = std::chrono::steady_clock;
using ::ExpectFile;
using ::ExpectMessage;

using testing::JackListener;
using testing::JackServer;
using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;
using testing::strongestFrequency;
using testing::writeSine;

const char* const kLostMessage = "The sound output was lost: its device or sound server went away. "
                                 "Start plays again once it is back.";
const char* const kStallMessage = "The JACK server has stopped answering: nothing has played for over a second and a "
                                  "half. Obrelle plays on as soon as it answers again.";


// The recording holds exactly a stretch of what obrelle-render makes of the
// sound with the window's settings and seed 2024, at the sound's rate.
void expectEngineFrames(const std::string& take, const std::string& sound, MurkwellWindow& w,
                        const testing::TempDir& dir)
{
    SF_INFO info;
    const std::vector<short> recorded = testing::readSound<short>(take, info);
    EXPECT_EQ(info.samplerate, 44100);
    ASSERT_GT(info.frames, 44100 / 2) << "the recording is too short to compare";
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(info.frames) * 2);

    const std::string render = dir.file("render.wav");
    std::string error;
    ASSERT_TRUE(testing::renderAsPlayed(sound, render, kBitDepth16, 44100 * 20, w.controlValues(), error)) << error;
    SF_INFO renderedInfo;
    const std::vector<short> rendered = testing::readSound<short>(render, renderedInfo);

    const std::size_t probe = 2 * 4000;
    const auto at = std::search(rendered.begin(), rendered.end(), recorded.begin(), recorded.begin() + probe);
    ASSERT_NE(at, rendered.end()) << "the recording's start is not among the engine's frames";
    ASSERT_GE(static_cast<std::size_t>(rendered.end() - at), recorded.size());
    const auto mismatch = std::mismatch(recorded.begin(), recorded.end(), at);
    EXPECT_EQ(mismatch.first, recorded.end())
        << "the recording departs from the engine's frames at frame " << (mismatch.first - recorded.begin()) / 2;
}

// Lets the window run until the stream stops by itself, at most `limit`;
// returns how long that took.
Clock::duration waitUntilStopped(MurkwellWindow& w, std::chrono::milliseconds limit)
{
    const auto begin = Clock::now();
    while (w.isStreamRunning() && Clock::now() - begin < limit)
        pumpEvents(10);
    return Clock::now() - begin;
}

bool onServer()
{
    return std::getenv("OBRELLE_TEST_SERVER") != nullptr;
}

// Lets the window run until a JACK client plays on `listener`'s server, at
// most `limit`; returns how many do.
std::size_t waitForPlayer(JackListener& listener, std::chrono::milliseconds limit)
{
    const auto begin = Clock::now();
    while (listener.playingClients().empty() && Clock::now() - begin < limit)
        pumpEvents(10);
    return listener.playingClients().size();
}

// The window plays on the server `listener` listens to: what arrives there is
// the sine at its pitch.
void expectPlaysOn(JackListener& listener, MurkwellWindow& w)
{
    ASSERT_TRUE(w.isStreamRunning());
    ASSERT_EQ(waitForPlayer(listener, std::chrono::milliseconds(2000)), 1u);
    ASSERT_EQ(listener.listenTo(listener.playingClients()[0]), 2);
    // A second (the dummy server may run late on a busy machine).
    const auto begin = Clock::now();
    while (listener.framesHeard() < listener.rate() && Clock::now() - begin < std::chrono::seconds(20))
        pumpEvents(10);
    const std::vector<float> heard = listener.heard();
    const std::size_t frames = heard.size() / 2;
    ASSERT_GT(frames, 44100u / 2) << "too little was heard";
    const float* tail = heard.data() + 2 * (frames - 44100 / 2);
    EXPECT_GT(*std::max_element(tail, tail + 44100), 0.05f) << "the server heard silence";
    EXPECT_NEAR(strongestFrequency(tail, 44100 / 2, listener.rate(), 800, 1300), 1000, 10);
}

TEST(Server, ASoundAtAnotherRatePlaysAtItsPitchAndRecordsTheEngineFrames)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    // Started after the window: the program finds a server started later.
    JackServer server(48000);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    JackListener listener(20 * 48000);
    ASSERT_TRUE(listener.active());

    testing::TempDir dir;
    const std::string sound = writeSine(dir);
    const std::string take = dir.file("take.wav");
    MurkwellWindow& w = mainWindow();
    processSynth().seed(2024);
    w.loadSourceSound(sound);
    ASSERT_TRUE(w.isStreamRunning());
    const std::vector<std::string> players = listener.playingClients();
    ASSERT_EQ(players.size(), 1u);
    ASSERT_EQ(listener.listenTo(players[0]), 2);
    pumpEvents(300);
    wxTEST_DIALOG(sendMenu(ids::record), ExpectFile(take));
    ASSERT_TRUE(w.isRecording());
    pumpEvents(2000);
    sendMenu(ids::stopRecording);
    EXPECT_FALSE(w.isRecording());
    pumpEvents(100);
    sendMenu(ids::stopGrains);
    const std::vector<float> heard = listener.heard();

    // The device ran at 48 kHz and heard the sine at 1000 Hz (the grains'
    // envelopes shift the peak by a few hertz); played unconverted it would
    // have been 1088 Hz.
    const std::size_t frames = heard.size() / 2;
    ASSERT_GT(frames, 2u * 48000) << "too little was heard";
    const float* second = heard.data() + 2 * (frames / 4);
    const float loudest = *std::max_element(second, second + 2 * 48000);
    EXPECT_GT(loudest, 0.05f) << "the device heard silence";
    EXPECT_NEAR(strongestFrequency(second, 48000, 48000.0, 800, 1300), 1000, 10);

    expectEngineFrames(take, sound, w, dir);
}

TEST(Server, KilledWhileRecordingEndsTheFileCompleteAndSaysSo)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    auto server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start";

    testing::TempDir dir;
    const std::string sound = writeSine(dir);
    const std::string take = dir.file("take.wav");
    MurkwellWindow& w = mainWindow();
    processSynth().seed(2024);
    w.loadSourceSound(sound);
    ASSERT_TRUE(w.isStreamRunning());
    wxTEST_DIALOG(sendMenu(ids::record), ExpectFile(take));
    ASSERT_TRUE(w.isRecording());
    pumpEvents(1500);

    server->kill();
    Clock::duration noticed{};
    // The message names the recording it ended, and where it is.
    const std::string lostWhileRecording = std::string(kLostMessage) + "\nThe recording \"take.wav\" ended there; "
                                           "it is complete, in " + dir.path().string() + ".";
    wxTEST_DIALOG(noticed = waitUntilStopped(w, std::chrono::milliseconds(5000)), ExpectMessage(lostWhileRecording));
    EXPECT_FALSE(w.isStreamRunning());
    EXPECT_LT(noticed, std::chrono::seconds(1))
        << "noticed after " << std::chrono::duration_cast<std::chrono::milliseconds>(noticed).count() << " ms";
    // The face is back to normal and the file ended, complete.
    EXPECT_FALSE(w.isRecording());
    expectEngineFrames(take, sound, w, dir);
    const std::string soxi = "soxi -s '" + take + "' > '" + dir.file("soxi.txt") + "' 2>&1";
    EXPECT_EQ(std::system(soxi.c_str()), 0) << testing::fileText(dir.file("soxi.txt"));
    SF_INFO info;
    testing::readSound<short>(take, info);
    EXPECT_EQ(std::stoll(testing::fileText(dir.file("soxi.txt"))), static_cast<long long>(info.frames));

    // Nothing waits on the dead server: Stop does nothing, Record says there
    // is nothing to record and leaves no file.
    const auto begin = Clock::now();
    sendMenu(ids::stopGrains);
    const std::string second = dir.file("second.wav");
    wxTEST_DIALOG(sendMenu(ids::record), ExpectMessage("Nothing to record..."));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    EXPECT_FALSE(std::ifstream(second).good());

    // A server comes back: Start plays on it.
    server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    JackListener listener(10 * 44100);
    ASSERT_TRUE(listener.active());
    sendMenu(ids::startGrains);
    expectPlaysOn(listener, w);
}

TEST(Server, KilledJustBeforeStopStopReturnsSaysSoAndStartPlaysOnceItIsBack)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    auto server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start";
    testing::TempDir dir;
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(writeSine(dir));
    ASSERT_TRUE(w.isStreamRunning());
    pumpEvents(300);

    // Stop comes before the window's timer could notice.
    server->kill();
    const auto begin = Clock::now();
    wxTEST_DIALOG(sendMenu(ids::stopGrains), ExpectMessage(kLostMessage));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(5));
    EXPECT_FALSE(w.isStreamRunning());

    // With no output at all Start says why it cannot play, at once.
    wxTEST_DIALOG(sendMenu(ids::startGrains), ExpectMessage("Error opening PA stream: Device unavailable"));
    EXPECT_FALSE(w.isStreamRunning());

    // The server is back: Start plays on it, twice over.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        server = std::make_unique<JackServer>(44100);
        ASSERT_TRUE(server->ready()) << "jackd did not start again";
        auto listener = std::make_unique<JackListener>(10 * 44100);
        ASSERT_TRUE(listener->active());
        sendMenu(ids::startGrains);
        expectPlaysOn(*listener, w);
        server->kill();
        wxTEST_DIALOG(waitUntilStopped(w, std::chrono::milliseconds(5000)), ExpectMessage(kLostMessage));
        // Left open: libjack, closing the program's client of a dead server
        // after this process closed another client, can deadlock.
        listener.release();
        EXPECT_FALSE(w.isStreamRunning());
    }
}

TEST(Server, KilledWhileStoppedThenStartAndLoadPlayOnTheNewServer)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    auto server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start";
    testing::TempDir dir;
    const std::string sound = writeSine(dir);
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(sound);
    ASSERT_TRUE(w.isStreamRunning());
    pumpEvents(300);
    sendMenu(ids::stopGrains);
    ASSERT_FALSE(w.isStreamRunning());

    // The server goes while the stream stands stopped: Start says it cannot,
    // and is not stuck once another server is there.
    server.reset();
    pumpEvents(300);
    wxTEST_DIALOG(sendMenu(ids::startGrains), ExpectMessage("error, cannot start audio stream"));
    EXPECT_FALSE(w.isStreamRunning());
    server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    // Left open (see KilledJustBeforeStop...).
    auto& listener = *new JackListener(10 * 44100);
    ASSERT_TRUE(listener.active());
    sendMenu(ids::startGrains);
    expectPlaysOn(listener, w);
    sendMenu(ids::stopGrains);
    // And again, with a load.
    server.reset();
    server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    JackListener again(10 * 44100);
    ASSERT_TRUE(again.active());
    w.loadSourceSound(sound);
    expectPlaysOn(again, w);
    sendMenu(ids::stopGrains);
    EXPECT_FALSE(w.isStreamRunning());
}

// Lets the window run until `done` holds, at most `limit`.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return testing::pumpUntil(done, limit);
}

// From now on, `listener` hears the cloud: a tenth of a second of it, loud.
bool hearsTheCloud(JackListener& listener)
{
    const std::size_t from = listener.framesHeard();
    return waitFor([&] { return listener.framesHeard() > from + 4410 && listener.peakSince(from) > 0.05f; },
                   std::chrono::seconds(10));
}

// From now on, `listener` hears nothing but silence for a fifth of a second.
bool hearsSilence(JackListener& listener)
{
    pumpEvents(50);
    const std::size_t from = listener.framesHeard();
    waitFor([&] { return listener.framesHeard() > from + 8820; }, std::chrono::seconds(10));
    return listener.framesHeard() > from + 8820 && listener.peakSince(from) == 0.0f;
}

// A recorder (the test's own client) connected to Obrelle's ports keeps
// hearing it through everything the user does, and after the server comes
// back: the ports are the same and Obrelle restores the connection itself.
TEST(Server, ConnectionsOthersMadeStayThroughStopStartLoadsSettingsAndARestart)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    auto server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start";
    testing::TempDir dir;
    const std::string sound = writeSine(dir);
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(sound);
    ASSERT_TRUE(w.isStreamRunning());
    EXPECT_EQ(jackOutput().clientName(), "Obrelle");

    auto listener = std::make_unique<JackListener>(200 * 44100);
    ASSERT_TRUE(listener->active());
    ASSERT_EQ(listener->listenTo("Obrelle"), 2);
    ASSERT_TRUE(listener->hears("Obrelle:out_1"));
    ASSERT_TRUE(listener->hears("Obrelle:out_2"));
    EXPECT_TRUE(hearsTheCloud(*listener));

    sendMenu(ids::stopGrains);
    EXPECT_TRUE(hearsSilence(*listener)) << "stopped, the ports play silence";
    sendMenu(ids::startGrains);
    EXPECT_TRUE(hearsTheCloud(*listener)) << "after Stop and Start";
    w.loadSourceSound(sound);
    EXPECT_TRUE(hearsTheCloud(*listener)) << "after a load";
    sendMenu(ids::buffer128);
    EXPECT_FALSE(w.isStreamRunning());
    w.loadSourceSound(sound);
    EXPECT_TRUE(hearsTheCloud(*listener)) << "after a buffer size change";
    sendMenu(ids::output24Bit);
    w.loadSourceSound(sound);
    EXPECT_TRUE(hearsTheCloud(*listener)) << "after a bit depth change";
    EXPECT_TRUE(listener->hears("Obrelle:out_1") && listener->hears("Obrelle:out_2"));

    // The connection is remembered once it has stood a moment.
    ASSERT_TRUE(waitFor(
        [] {
            const auto remembered = jackOutput().rememberedConnections();
            return std::count(remembered.begin(), remembered.end(),
                              std::make_pair(std::string("out_1"), std::string("obrelle-test-listener:in_left")))
                == 1;
        },
        std::chrono::seconds(3)));

    // The server goes and comes back; so does the recorder, under its name.
    server->kill();
    wxTEST_DIALOG(waitUntilStopped(w, std::chrono::milliseconds(5000)), ExpectMessage(kLostMessage));
    // libjack cannot close the second client of a process once their server
    // has gone (the program's own client closed first): this one is left.
    listener.release();
    server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    listener = std::make_unique<JackListener>(200 * 44100);
    ASSERT_TRUE(listener->active());
    EXPECT_TRUE(waitFor([&] { return listener->hears("Obrelle:out_1") && listener->hears("Obrelle:out_2"); },
                        std::chrono::seconds(5)))
        << "Obrelle connected the recorder again by itself";
    EXPECT_EQ(jackOutput().clientName(), "Obrelle");
    sendMenu(ids::startGrains);
    ASSERT_TRUE(w.isStreamRunning());
    EXPECT_TRUE(hearsTheCloud(*listener)) << "after the server came back";
    sendMenu(ids::stopGrains);
}

// A server that stops answering (kill -STOP) never holds up the window:
// events are handled, Stop and Start return at once, the stall is told, and
// the cloud plays on when the server goes on.
TEST(Server, AServerThatStopsAnsweringLeavesTheWindowAnsweringAndPlayResumes)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    JackServer server(44100);
    ASSERT_TRUE(server.ready()) << "jackd did not start";
    testing::TempDir dir;
    MurkwellWindow& w = mainWindow();
    w.loadSourceSound(writeSine(dir));
    ASSERT_TRUE(w.isStreamRunning());
    JackListener listener(120 * 44100);
    ASSERT_TRUE(listener.active());
    ASSERT_EQ(listener.listenTo("Obrelle"), 2);
    ASSERT_TRUE(hearsTheCloud(listener));

    server.pause();
    pumpEvents(200);
    // All of this happens while the server stays stopped: anything that
    // waited on it would never return.
    bool answered = false;
    w.CallAfter([&] { answered = true; });
    EXPECT_TRUE(waitFor([&] { return answered; }, std::chrono::seconds(5)));
    sendMenu(ids::stopGrains);
    sendMenu(ids::startGrains);
    EXPECT_TRUE(w.isStreamRunning());
    // The stall is told once it has lasted 1.5 s (given ample time here).
    wxTEST_DIALOG(pumpEvents(6000), ExpectMessage(kStallMessage));

    server.resume();
    EXPECT_TRUE(hearsTheCloud(listener)) << "play resumed with the server";
    EXPECT_TRUE(w.isStreamRunning());
    sendMenu(ids::stopGrains);
}

// MIDI on the client's midi_in comes back with the server: a controller that
// was connected is connected again and still moves its control.
TEST(Server, MidiOverJackComesBackWithTheServer)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    auto server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start";
    MurkwellWindow& w = mainWindow();
    ASSERT_TRUE(waitFor([] { return jackOutput().connected(); }, std::chrono::seconds(5)));
    auto knob = std::make_unique<testing::JackMidiSender>("obrelle-test-knob");
    ASSERT_TRUE(knob->active());
    ASSERT_TRUE(knob->connectTo("Obrelle:midi_in"));
    auto* grainSize = dynamic_cast<wxSlider*>(w.FindWindow(ids::grainSizeSlider));
    w.midi()->learn(midi::Control::GrainSize);
    ASSERT_TRUE(waitFor(
        [&] {
            knob->controlChange(0, 21, 127);
            return grainSize->GetValue() == 100;
        },
        std::chrono::seconds(5)));
    // Remembered once it has stood a moment.
    pumpEvents(600);

    server->kill();
    ASSERT_TRUE(waitFor([] { return !jackOutput().connected(); }, std::chrono::seconds(5)));
    // Left open: see ConnectionsOthersMadeStay... above.
    knob.release();
    server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    knob = std::make_unique<testing::JackMidiSender>("obrelle-test-knob");
    ASSERT_TRUE(knob->active());
    EXPECT_TRUE(waitFor(
        [&] {
            knob->controlChange(0, 21, 0);
            return grainSize->GetValue() == 0;
        },
        std::chrono::seconds(10)))
        << "the knob was not connected again, or its messages went nowhere";
}

// The real program, closed after its server went away under the playing
// cloud, once killed outright and once shut down: it ends cleanly.
TEST(Server, QuittingAfterTheServerWentAwayExitsCleanly)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/support/run-server";
    testing::TempDir dir;
    const std::string sound = writeSine(dir);
    // (Killed outright first: the next server of the name frees its entry
    // in JACK's registry of servers.)
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto server = std::make_unique<JackServer>(44100);
        ASSERT_TRUE(server->ready()) << "jackd did not start";
        const std::string exe = OBRELLE_PROGRAM_EXE;
        const char* argv[] = {exe.c_str(), sound.c_str(), nullptr};
        pid_t program = -1;
        ASSERT_EQ(posix_spawn(&program, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        // Left open once the server has gone: see ConnectionsOthersMadeStay...
        auto& listener = *new JackListener(60 * 44100);
        ASSERT_TRUE(listener.active());
        // The program's client: the one that is not this process's own.
        ASSERT_TRUE(waitFor(
            [&] {
                for (const std::string& client : listener.playingClients())
                    if (client.rfind("Obrelle", 0) == 0 && client != jackOutput().clientName())
                        return listener.listenTo(client) == 2;
                return false;
            },
            std::chrono::seconds(10)));
        ASSERT_TRUE(hearsTheCloud(listener));
        server->kill(signal);
        // The program says the output was lost; the message is answered, then
        // the program is quit from its window.
        // (A message box has no title on the screen to wait for: it is up
        // within a second.)
        // The program says the output was lost; the message is answered and
        // then the window closed, as a window manager's close button does.
        pumpEvents(2500);
        for (const unsigned long dialog : testing::windowsOf(program, false))
            testing::askToClose(dialog);
        pumpEvents(500);
        for (const unsigned long window : testing::windowsOf(program, true))
            testing::askToClose(window);
        int status = -1;
        for (int i = 0; i < 300 && waitpid(program, &status, WNOHANG) == 0; ++i)
            usleep(100000);
        if (waitpid(program, &status, WNOHANG) == 0) {
            ::kill(program, SIGKILL);
            waitpid(program, &status, 0);
            ADD_FAILURE() << "the program did not quit";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    }
}

} // namespace
} // namespace obrelle
