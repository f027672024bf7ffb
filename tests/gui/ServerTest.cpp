// The program on a real JACK server of the test's own (see run-server): a
// sound at another rate than the server's, and the server going away while
// the program plays and records, then coming back.
#include "GuiSupport.h"
#include "JackListener.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "engine/GrainSynth.h"
#include "engine/PortAudioLibrary.h"

#include "../SoundFiles.h"
#include "../TempDir.h"

#include <wx/filedlg.h>

#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;
using testing::strongestFrequency;
using testing::writeSine;

const char* const kLostMessage = "The sound output was lost: its device or sound server went away. "
                                 "Start plays again once it is back.";

// A jackd on the dummy driver, under the name run-server chose for the run.
class JackServer {
public:
    explicit JackServer(int rate)
    {
        const std::string r = std::to_string(rate);
        const char* argv[] = {"jackd", "--no-realtime", "--sync", "-d", "dummy", "-r", r.c_str(), "-p", "256", nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const char* log = std::getenv("OBRELLE_TEST_SERVER_LOG");
        posix_spawn_file_actions_addopen(&files, 1, log ? log : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawnp(&pid_, "jackd", &files, nullptr, const_cast<char**>(argv), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        // run-server stops what a test that died left running.
        if (const char* list = std::getenv("OBRELLE_TEST_SERVER_PIDS"); list && pid_ > 0)
            std::ofstream(list, std::ios::app) << pid_ << "\n";
        // Ready once a client can join it.
        for (int i = 0; pid_ > 0 && i < 100; ++i) {
            if (jack_client_t* probe = jack_client_open("obrelle-test-probe", JackNoStartServer, nullptr)) {
                jack_client_close(probe);
                ready_ = true;
                break;
            }
            usleep(100000);
        }
    }
    ~JackServer() { kill(); }
    bool ready() const { return ready_; }
    // The server shuts down; its clients are told it has gone. (Killed
    // outright it would leave its entry in JACK's registry of servers, which
    // holds eight, and its shared memory behind.)
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            usleep(50000);
        if (waitpid(pid_, nullptr, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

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
        GTEST_SKIP() << "runs through tests/gui/run-server";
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
        GTEST_SKIP() << "runs through tests/gui/run-server";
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
    wxTEST_DIALOG(noticed = waitUntilStopped(w, std::chrono::milliseconds(5000)), ExpectMessage(kLostMessage));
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
    if (!kFreshCopies)
        GTEST_SKIP() << "playing again needs a fresh copy of the sound library, which this build cannot load";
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
        GTEST_SKIP() << "runs through tests/gui/run-server";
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

    if (!kFreshCopies)
        GTEST_SKIP() << "playing again needs a fresh copy of the sound library, which this build cannot load";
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
        // (JACK's library cannot close a client whose server has gone.)
        listener.reset();
        server->kill();
        wxTEST_DIALOG(waitUntilStopped(w, std::chrono::milliseconds(5000)), ExpectMessage(kLostMessage));
        EXPECT_FALSE(w.isStreamRunning());
    }
}

TEST(Server, KilledWhileStoppedThenLoadPlaysOnTheNewServer)
{
    if (!onServer())
        GTEST_SKIP() << "runs through tests/gui/run-server";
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

    if (!kFreshCopies)
        GTEST_SKIP() << "playing again needs a fresh copy of the sound library, which this build cannot load";
    // The server goes and another comes while the stream stands stopped:
    // the library's copy that knew the old one is left alone (letting go of
    // its stream would abort the program), and a fresh one plays.
    server.reset();
    server = std::make_unique<JackServer>(44100);
    ASSERT_TRUE(server->ready()) << "jackd did not start again";
    JackListener listener(10 * 44100);
    ASSERT_TRUE(listener.active());
    w.loadSourceSound(sound);
    expectPlaysOn(listener, w);
    sendMenu(ids::stopGrains);
    EXPECT_FALSE(w.isStreamRunning());
}

} // namespace
} // namespace obrelle
