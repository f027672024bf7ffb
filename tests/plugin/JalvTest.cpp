// The installed form of the plugin in a real host: jalv on a JACK server of
// the test's own (support/run-jack), opening a saved state that names the
// sound. A JACK client of the test's own plays the notes, another listens.
#include "tests/engine/stream/JackListener.h"
#include "tests/engine/stream/JackMidiSender.h"
#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace obrelle {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUri = "https://obrelle.org/lv2/obrelle";

// jalv running the plugin from the build's bundle, with a state folder;
// its standard input held open (its prompt ends at end of input), its
// output kept in a file. `host` is the console jalv or its GTK interface.
class Jalv {
public:
    Jalv(const testing::TempDir& dir, const std::string& stateFolder, const std::string& name,
         const std::string& host = "jalv")
        : log_(dir.file(name + ".log"))
    {
        std::filesystem::create_directories(dir.file("lv2"));
        if (!std::filesystem::exists(dir.file("lv2/obrelle.lv2")))
            std::filesystem::create_symlink(OBRELLE_LV2_BUNDLE, dir.file("lv2/obrelle.lv2"));
        const std::string path = "LV2_PATH=" + dir.file("lv2") + ":/usr/lib/lv2";
        // (GTK's settings stay in memory: no session bus here.)
        std::vector<std::string> env{path, "GSETTINGS_BACKEND=memory"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("LV2_PATH=", 0) != 0 && std::string(*e).rfind("GSETTINGS_BACKEND=", 0) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0)
            return;
        input_ = fds[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args{host, "-x", "-n", name, "-l", stateFolder, kUri};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, host.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
    }
    ~Jalv()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (input_ >= 0)
            close(input_);
    }
    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // A line typed at jalv's prompt, such as "playing = 1".
    bool say(const std::string& line)
    {
        const std::string text = line + "\n";
        return input_ >= 0 && write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    bool running() const
    {
        int status = 0;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }
    std::string output() const
    {
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// A state folder as jalv saves one: the sound as a file URI, the seed, and
// the given port values.
std::string writeState(const testing::TempDir& dir, const std::string& name, const std::string& sound,
                       const std::string& ports)
{
    const std::string folder = dir.file(name);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/manifest.ttl")
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "<state.ttl> a pset:Preset ; lv2:appliesTo <"
        << kUri << "> ; rdfs:seeAlso <state.ttl> .\n";
    std::ofstream(folder + "/state.ttl")
        << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "<> a pset:Preset ; lv2:appliesTo <"
        << kUri << "> ;\n  lv2:port " << ports << " ;\n  state:state [ <" << kUri << "#sound> <file://" << sound
        << "> ; <" << kUri << "#seed> 1234 ] .\n";
    return folder;
}

// Two seconds of a sine at `hz`, written as a 16-bit stereo WAV file at
// `rate`; its path, or empty when it could not be written.
std::string writeSine(const testing::TempDir& dir, const std::string& name, double hz, int rate)
{
    const std::string path = dir.file(name);
    return testing::writeSineWav(path, hz, rate, 2.0) ? path : std::string();
}

// What `command` prints, its last line break dropped.
std::string shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (pipe)
        pclose(pipe);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

template <typename Ready>
bool waitFor(Ready ready, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

double peakOf(const std::vector<float>& stereo, std::size_t from, std::size_t to)
{
    double p = 0.0;
    for (std::size_t i = 2 * from; i < std::min(2 * to, stereo.size()); ++i)
        p = std::max(p, static_cast<double>(std::fabs(stereo[i])));
    return p;
}

double powerAt(const std::vector<float>& stereo, std::size_t from, std::size_t to, double hz, double rate)
{
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double s0 = stereo[2 * i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Saved with Playing off: silent until Playing is switched on, then the
// sound at its own pitch; with Gate on, silent again until a note is held.
TEST(Jalv, PlayingThenNotesGateTheSavedSoundAtItsPitchOnAServerAtAnotherRate)
{
    testing::TempDir dir;
    // The sound at 48 kHz, the server at 44.1 kHz.
    const std::string sound = writeSine(dir, "sine.wav", 1000.0, 48000);
    ASSERT_FALSE(sound.empty());
    const std::string state = writeState(dir, "session", sound, "[ lv2:symbol \"playing\" ; pset:value 0.0 ]");

    testing::JackListener listener(44100 * 30);
    ASSERT_TRUE(listener.active());
    testing::JackMidiSender keys("obrelle-test-keys");
    ASSERT_TRUE(keys.active());
    Jalv jalv(dir, state, "obrelle-jalv");
    ASSERT_TRUE(jalv.started());
    ASSERT_TRUE(waitFor([&] { return keys.inputsOf("obrelle-jalv:").size() == 1; }, 15s)) << jalv.output();
    ASSERT_EQ(listener.listenTo("obrelle-jalv"), 2) << jalv.output();
    ASSERT_TRUE(keys.connectTo(keys.inputsOf("obrelle-jalv:")[0]));
    const double rate = listener.rate();

    const auto heardBy = [&](double seconds) {
        const std::size_t want = listener.framesHeard() + static_cast<std::size_t>(seconds * rate);
        EXPECT_TRUE(waitFor([&] { return listener.framesHeard() >= want; }, 20s));
        return want;
    };
    const std::size_t stoppedFrom = listener.framesHeard();
    const std::size_t playingAt = heardBy(0.5);
    ASSERT_TRUE(jalv.say("playing = 1"));
    const std::size_t played = heardBy(1.5);
    ASSERT_TRUE(jalv.say("gate = 1"));
    const std::size_t gatedFrom = heardBy(0.3);
    const std::size_t noteAt = heardBy(0.5);
    keys.send({0x90, 60, 100});
    const std::size_t held = heardBy(1.5);
    keys.send({0x80, 60, 0});
    const std::size_t released = heardBy(0.5);
    const std::size_t end = heardBy(0.5);
    const std::vector<float> heard = listener.heard();
    EXPECT_TRUE(jalv.running()) << jalv.output();

    EXPECT_EQ(peakOf(heard, stoppedFrom, playingAt), 0.0) << "sounding before Playing";
    EXPECT_EQ(peakOf(heard, gatedFrom, noteAt), 0.0) << "sounding under the gate before any note";
    EXPECT_EQ(peakOf(heard, released, end), 0.0) << "still sounding after the note ended";
    // Both times at the sound's pitch: unconverted it would be 1000 x 44100 / 48000.
    const std::size_t settle = static_cast<std::size_t>(0.5 * rate);
    for (const auto& [from, to] : {std::pair{playingAt + settle, played}, std::pair{noteAt + settle, held}}) {
        SCOPED_TRACE(from);
        EXPECT_GT(peakOf(heard, from, to), 0.05) << jalv.output();
        EXPECT_GT(powerAt(heard, from, to, 1000.0, rate), 100.0 * powerAt(heard, from, to, 918.75, rate));
    }
}

// A session whose sound is gone, is not a sound, or is a named pipe (which
// must not be opened, or the worker would wait for a writer forever): jalv
// keeps running, silent, and its log says why.
TEST(Jalv, ASessionWhoseSoundCannotBePlayedOpensSilentAndSaysWhy)
{
    testing::TempDir dir;
    const std::string notAudio = dir.file("notes.wav");
    std::ofstream(notAudio) << "these are words, not sound\n";
    const std::string pipe = dir.file("pipe.wav");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    for (const std::string& sound : {dir.file("gone.wav"), notAudio, pipe}) {
        SCOPED_TRACE(sound);
        const std::string name = std::filesystem::path(sound).stem().string();
        const std::string state =
            writeState(dir, "session-" + name, sound, "[ lv2:symbol \"playing\" ; pset:value 1.0 ]");
        testing::JackListener listener(44100 * 10);
        ASSERT_TRUE(listener.active());
        Jalv jalv(dir, state, "obrelle-jalv-" + name);
        ASSERT_TRUE(jalv.started());
        ASSERT_TRUE(waitFor([&] { return listener.listenTo("obrelle-jalv-" + name) == 2; }, 15s)) << jalv.output();
        const std::size_t from = listener.framesHeard();
        ASSERT_TRUE(waitFor([&] { return listener.framesHeard() >= from + 44100; }, 20s));
        const std::vector<float> heard = listener.heard();
        EXPECT_TRUE(jalv.running()) << jalv.output();
        EXPECT_EQ(peakOf(heard, from, heard.size() / 2), 0.0);
        const std::string said = jalv.output();
        EXPECT_NE(said.find("cannot be played"), std::string::npos) << said;
        EXPECT_NE(said.find(sound), std::string::npos) << said;
    }
}

// jalv's GTK interface, as a user works it: the sound picked in the file
// chooser it shows for the plugin's sound replaces the saved one, and plays.
TEST(JalvGtk, TheSoundPickedInItsFileChooserReplacesTheSavedOne)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display: run through CTest";
    testing::TempDir dir;
    const std::string saved = writeSine(dir, "high.wav", 1000.0, 44100);
    const std::string picked = writeSine(dir, "low.wav", 500.0, 44100);
    ASSERT_FALSE(saved.empty() || picked.empty());
    const std::string state = writeState(dir, "session", saved, "[ lv2:symbol \"playing\" ; pset:value 1.0 ]");
    testing::JackListener listener(44100 * 60);
    ASSERT_TRUE(listener.active());
    Jalv jalv(dir, state, "obrelle-jalv-gtk", "jalv.gtk3");
    ASSERT_TRUE(jalv.started());
    ASSERT_TRUE(waitFor([&] { return listener.listenTo("obrelle-jalv-gtk") == 2; }, 20s)) << jalv.output();
    std::string window;
    ASSERT_TRUE(waitFor(
        [&] {
            window = shell("xdotool search --onlyvisible --pid " + std::to_string(jalv.pid()) +
                           " --name '^Obrelle' 2>/dev/null | head -1");
            return !window.empty();
        },
        20s))
        << jalv.output();
    const double rate = listener.rate();
    const auto heardBy = [&](double seconds) {
        const std::size_t want = listener.framesHeard() + static_cast<std::size_t>(seconds * rate);
        EXPECT_TRUE(waitFor([&] { return listener.framesHeard() >= want; }, 20s));
        return want;
    };
    const std::size_t before = heardBy(0.5);
    const std::size_t savedHeard = heardBy(1.0);

    // The sound's chooser is the interface's last row, right of its label.
    const std::string geometry = shell("xdotool getwindowgeometry --shell " + window);
    const auto value = [&](const std::string& key) {
        const std::size_t at = geometry.find(key + "=");
        return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() + 1);
    };
    const int width = value("WIDTH"), height = value("HEIGHT");
    ASSERT_GT(width, 0) << geometry;
    shell("xdotool mousemove --window " + window + " " + std::to_string(width * 3 / 5) + " " +
          std::to_string(height - 65) + " click 1");
    std::string chooser;
    ASSERT_TRUE(waitFor(
        [&] {
            chooser = shell("xdotool search --onlyvisible --name '^Open File$' 2>/dev/null | head -1");
            return !chooser.empty();
        },
        10s))
        << "no file chooser opened";
    shell("xdotool windowfocus --sync " + chooser + " 2>/dev/null; xdotool key ctrl+l; sleep 0.3; "
          "xdotool type --delay 10 '" + picked + "'; sleep 0.3; xdotool key Return");
    ASSERT_TRUE(waitFor([&] { return shell("xdotool search --onlyvisible --name '^Open File$'").empty(); }, 10s))
        << "the chooser stayed open";
    const std::size_t pickedFrom = heardBy(1.0);
    const std::size_t end = heardBy(1.0);
    const std::vector<float> heard = listener.heard();
    EXPECT_TRUE(jalv.running()) << jalv.output();

    EXPECT_GT(powerAt(heard, before, savedHeard, 1000.0, rate), 100.0 * powerAt(heard, before, savedHeard, 500.0, rate))
        << "the saved sound did not play";
    EXPECT_GT(peakOf(heard, pickedFrom, end), 0.05);
    EXPECT_GT(powerAt(heard, pickedFrom, end, 500.0, rate), 100.0 * powerAt(heard, pickedFrom, end, 1000.0, rate))
        << "the picked sound did not replace the saved one\n"
        << jalv.output();
}

} // namespace
} // namespace obrelle
