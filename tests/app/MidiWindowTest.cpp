// MIDI learn on the running window, with a JACK server (tests/support/run-jack)
// and a JACK client of the test's own as the controller: learning, moving,
// assigning again, forgetting, program changes, a restart and a flood.
#include "tests/support/ControlLists.h"
#include "tests/support/GuiSupport.h"
#include "tests/engine/stream/JackMidiSender.h"

#include "app/Ids.h"
#include "app/MidiWiring.h"
#include "app/MurkwellWindow.h"
#include "engine/stream/JackOutput.h"
#include "midi/Bindings.h"

#include "tests/support/TempDir.h"

#include <wx/choice.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace obrelle {
namespace {

using midi::Control;
using testing::mainWindow;
using testing::pumpEvents;

const std::string kPresetFile = std::string(OBRELLE_GUI_TEST_DIR) + "/presets.dat";

// Lets events run until `done` holds, at most ten seconds.
bool waitFor(const std::function<bool()>& done)
{
    return testing::pumpUntil(done, std::chrono::seconds(10));
}

// A server without real-time scheduling, on two busy cores, now and then
// skips a client's cycle, and with it that cycle's MIDI, as a loaded machine
// would. What a test needs to arrive is sent again, as a player moves a knob
// again, until it has (each sending is idempotent), at most ten seconds.
bool sendUntil(const std::function<void()>& send, const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        send();
        const auto again = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < again) {
            if (done())
                return true;
            pumpEvents(5);
        }
    }
    return done();
}

class MidiWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("OBRELLE_TEST_JACK"))
            GTEST_SKIP() << "needs the JACK server of tests/support/run-jack";
        ASSERT_NE(w.midi(), nullptr);
        for (int i = 0; i < 500 && !jackOutput().connected(); ++i)
            pumpEvents(10);
        ASSERT_TRUE(jackOutput().connected()) << "the program's JACK client did not join the server";
        ASSERT_TRUE(sender.active());
        ASSERT_EQ(sender.inputsOf("Obrelle:"), std::vector<std::string>{"Obrelle:midi_in"});
        ASSERT_TRUE(sender.connectTo("Obrelle:midi_in"));
        // A fresh start: nothing assigned.
        for (Control c : midi::kAllControls)
            w.midi()->forget(c);
    }

    int slider(int id) const { return dynamic_cast<wxSlider*>(w.FindWindow(id))->GetValue(); }
    std::string forgetLabel(Control control) const
    {
        return w.midi()->menuFor(control)->GetLabelText(MidiWiring::forgetItem).utf8_string();
    }
    std::string field(int id) const { return dynamic_cast<wxTextCtrl*>(w.FindWindow(id))->GetValue().utf8_string(); }

    // Learns `control` from the next control change, as the menu item does.
    void teach(MurkwellWindow& window, Control control, int channel, int controller, int value)
    {
        const std::unique_ptr<wxMenu> menu = window.midi()->menuFor(control);
        ASSERT_NE(menu->FindItem(MidiWiring::learnItem), nullptr);
        const midi::Inbox& inbox = window.midi()->inbox();
        const uint64_t before = inbox.messagesReceived();
        uint64_t sent = 0;
        window.midi()->learn(control);
        ASSERT_TRUE(sendUntil(
            [&] {
                sender.controlChange(channel, controller, value);
                ++sent;
            },
            [&] { return !window.midi()->state().learning(); }))
            << midi::controlKey(control);
        EXPECT_EQ(window.midi()->state().bindings().sourceOf(control), (midi::Source{channel, controller}));
        // A copy sent again while the first was on its way must arrive now,
        // or the next learn would take it. (A copy lost with a skipped cycle
        // never comes: not waited for past a second.)
        testing::pumpUntil([&] { return inbox.messagesReceived() - before >= sent; }, std::chrono::seconds(1));
        const uint64_t polls = window.midi()->polls();
        testing::pumpUntil([&] { return window.midi()->polls() >= polls + 2; }, std::chrono::seconds(1));
    }

    // Sends `messages` in one cycle with a marker, a controller of its own
    // assigned to Jitter, last: once the marker shows, the window has taken
    // them all.
    void sendAndSettle(std::vector<std::vector<unsigned char>> messages)
    {
        // Even values: each lands on a slider position of its own.
        const int marker = 2 * (++markerValue % 64);
        messages.push_back(testing::JackMidiSender::cc(15, 119, marker));
        ASSERT_TRUE(sendUntil([&] { sender.sendTogether(messages); },
                              [&] { return slider(ids::jitterSlider) == midi::controlValue(marker); }));
    }

    MurkwellWindow& w = mainWindow();
    testing::JackMidiSender sender;
    int markerValue = 0;
};

TEST_F(MidiWindow, LearnMoveAssignAgainForgetAndChoosePresets)
{
    testing::TempDir dir;
    testing::writeTone(dir.file("tone.wav"), 32000);
    w.loadSourceSound(dir.file("tone.wav"));
    w.stopStream();
    const EngineState& engine = w.engineState();
    ASSERT_GT(engine.totalSamples, 0);

    // The marker of sendAndSettle: Jitter on channel 16, controller 119.
    teach(w, Control::Jitter, 15, 119, 0);
    EXPECT_FALSE(w.midi()->menuFor(Control::GrainRate)->IsEnabled(MidiWiring::forgetItem)) << "nothing to forget";
    // A wait that nothing answered can be ended by Forget.
    w.midi()->learn(Control::GrainRate);
    EXPECT_TRUE(w.midi()->menuFor(Control::GrainRate)->IsEnabled(MidiWiring::forgetItem));
    EXPECT_EQ(forgetLabel(Control::GrainRate), "Forget MIDI Controller") << "no controller to name yet";
    w.midi()->forget(Control::GrainRate);
    EXPECT_FALSE(w.midi()->state().learning());

    // Learning moves the control to the knob at once.
    teach(w, Control::GrainRate, 0, 74, 127);
    ASSERT_TRUE(waitFor([&] { return slider(ids::grainRateSlider) == 100; }));
    EXPECT_TRUE(w.midi()->menuFor(Control::GrainRate)->IsEnabled(MidiWiring::forgetItem));
    // Forget names the controller, channels as devices count them.
    EXPECT_EQ(forgetLabel(Control::GrainRate), "Forget MIDI Controller (CC 74, channel 1)");
    EXPECT_EQ(forgetLabel(Control::Jitter), "Forget MIDI Controller (CC 119, channel 16)");
    // Waiting to learn anew, it still names the one it has (and the same
    // knob is learned again).
    w.midi()->learn(Control::GrainRate);
    EXPECT_EQ(forgetLabel(Control::GrainRate), "Forget MIDI Controller (CC 74, channel 1)");
    teach(w, Control::GrainRate, 0, 74, 127);

    // Every position of the knob lands on the slider, the field, the value
    // copy and the engine, as a drag of the slider does.
    for (int value : {0, 1, 64, 126, 127, 30}) {
        sendAndSettle({testing::JackMidiSender::cc(0, 74, value)});
        const int32_t expected = midi::controlValue(value);
        EXPECT_EQ(slider(ids::grainRateSlider), expected);
        EXPECT_EQ(field(ids::grainRateText), std::to_string(expected));
        EXPECT_EQ(w.controlValues().grainRate, expected);
        EngineState reference;
        applyGrainRate(reference, expected);
        EXPECT_EQ(engine.grainInterval.load(), reference.grainInterval.load()) << value;
    }

    // Start and End take the whole 0..127 range too, onto the sound's length.
    teach(w, Control::Start, 1, 20, 127);
    teach(w, Control::End, 1, 21, 0);
    sendAndSettle({});
    EXPECT_EQ(slider(ids::startSlider), 100);
    EXPECT_EQ(slider(ids::endSlider), 0);
    EngineState reference;
    reference.totalSamples = engine.totalSamples;
    applyStart(reference, 100);
    applyEnd(reference, 0);
    EXPECT_EQ(engine.scanStart.load(), reference.scanStart.load());
    EXPECT_EQ(engine.scanEnd.load(), reference.scanEnd.load());

    // Controller 74 again, for Amp Level: it leaves Grain Rate where it was.
    teach(w, Control::AmpLevel, 0, 74, 127);
    EXPECT_FALSE(w.midi()->state().bindings().sourceOf(Control::GrainRate));
    sendAndSettle({testing::JackMidiSender::cc(0, 74, 64)});
    EXPECT_EQ(slider(ids::ampLevelSlider), 50);
    EXPECT_EQ(field(ids::ampLevelText), "50");
    EXPECT_EQ(slider(ids::grainRateSlider), midi::controlValue(30));

    // Forgotten: the knob moves nothing.
    w.midi()->forget(Control::AmpLevel);
    EXPECT_FALSE(w.midi()->menuFor(Control::AmpLevel)->IsEnabled(MidiWiring::forgetItem));
    sendAndSettle({testing::JackMidiSender::cc(0, 74, 0)});
    EXPECT_EQ(slider(ids::ampLevelSlider), 50);

    // The limiter light: on from 64, off below, repainted as by a click.
    teach(w, Control::Limiter, 0, 64, 0);
    for (int value : {64, 127, 63, 0, 100}) {
        sendAndSettle({testing::JackMidiSender::cc(0, 64, value)});
        EXPECT_EQ(engine.limiterOn.load(), value >= 64) << value;
    }

    // The assignments file holds what the window holds.
    EXPECT_EQ(midi::readBindings(w.midi()->path()).table, w.midi()->state().bindings());

    // Program n chooses the n-th preset (from 0), as the list does.
    std::ofstream(kPresetFile, std::ios::binary | std::ios::trunc)
        << "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n"
           "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
           "Bright|10|90|80|30|75|20|40|60|true\r\n"
           "Dark|5|55|15|70|25|10|90|35|false\r\n";
    w.loadPresets();
    ASSERT_TRUE(sendUntil([&] { sender.programChange(3, 2); },
                          [&] { return w.presetControl()->GetStringSelection() == "Dark"; }));
    const auto shown = [&] {
        std::vector<int32_t> values = listOf(w.controlValues());
        values.push_back(engine.limiterOn ? 1 : 0);
        values.push_back(slider(ids::grainSizeSlider));
        return values;
    };
    const std::vector<int32_t> byMidi = shown();
    testing::choosePreset(0);
    testing::choosePreset(2);
    EXPECT_EQ(shown(), byMidi);
    EXPECT_EQ(w.controlValues().grainSize, 70);
    // A program beyond the list changes nothing.
    sendAndSettle({testing::JackMidiSender::pc(0, 3)});
    EXPECT_EQ(w.presetControl()->GetStringSelection(), "Dark");
    EXPECT_EQ(w.controlValues().grainSize, 70);
}

TEST_F(MidiWindow, AssignmentsComeBackWithTheNextStartAndHardwareIsConnected)
{
    teach(w, Control::GrainSize, 4, 7, 0);
    teach(w, Control::Limiter, 4, 8, 0);

    // A controller's own input on the server (a physical port), there before
    // the program starts again.
    testing::JackMidiSender keyboard("obrelle-test-keyboard", true);
    ASSERT_TRUE(keyboard.active());

    // The program started again reads what the first saved.
    auto* again = new MurkwellWindow(nullptr, ids::mainWindow, "Obrelle", wxDefaultPosition, wxSize(756, 595),
                                     wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
    EXPECT_EQ(again->midi()->state().bindings(), w.midi()->state().bindings());
    again->Destroy();
    pumpEvents(50);

    // The real program, started now, connects the controller to its client by
    // itself (the server names its client apart from this one's "Obrelle").
    const std::string exe = OBRELLE_PROGRAM_EXE;
    const char* argv[] = {exe.c_str(), nullptr};
    pid_t program = -1;
    ASSERT_EQ(posix_spawn(&program, exe.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const auto connectedByProgram = [&] {
        for (const std::string& port : keyboard.connections())
            if (port != "Obrelle:midi_in" && port.size() > 8 && port.compare(port.size() - 8, 8, ":midi_in") == 0)
                return true;
        return false;
    };
    for (int i = 0; i < 1000 && !connectedByProgram(); ++i)
        pumpEvents(10);
    EXPECT_TRUE(connectedByProgram());
    ::kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    // This window's client, there before the controller, is not connected to it.
    const std::vector<std::string> ours = keyboard.connections();
    EXPECT_EQ(std::count(ours.begin(), ours.end(), "Obrelle:midi_in"), 0);
}

// A sysex that never ends is dropped at the next status byte: what follows
// it in the same cycle, and everything later, still arrives.
TEST_F(MidiWindow, AnUnfinishedSysexLeavesTheInputListening)
{
    teach(w, Control::Jitter, 15, 119, 0);
    teach(w, Control::GrainSize, 0, 30, 0);
    sendAndSettle({{0xF0, 0x7D, 0x01, 0x02}, testing::JackMidiSender::cc(0, 30, 127)});
    EXPECT_EQ(w.controlValues().grainSize, 100);
    sendAndSettle({testing::JackMidiSender::cc(0, 30, 0)});
    EXPECT_EQ(w.controlValues().grainSize, 0);
}

// 10,000 control changes in about a second on two knobs: the window keeps
// answering its own events throughout, each poll applies at most one value
// per knob (nothing piles up), and the last values are the ones shown.
TEST_F(MidiWindow, AFloodOfControlChangesLeavesTheWindowAnswering)
{
    teach(w, Control::GrainSize, 0, 1, 0);
    teach(w, Control::ScanRate, 0, 2, 0);
    const uint64_t receivedBefore = w.midi()->inbox().messagesReceived();
    const uint64_t pollsBefore = w.midi()->polls();
    const long residentBefore = testing::residentKilobytes();

    constexpr int kMessages = 10000;
    // 44100 / 256 cycles a second: 58 a cycle is 10,000 in about a second.
    sender.setPerCycle(58);
    for (int i = 0; i < kMessages / 2; ++i) {
        sender.controlChange(0, 1, i % 128);
        sender.controlChange(0, 2, (i * 7) % 128);
    }

    // While it comes in: events posted to the window are handled, and not
    // only after the flood.
    int answeredDuringFlood = 0;
    bool floodOver = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!sender.drained() && std::chrono::steady_clock::now() < until) {
        w.CallAfter([&] {
            if (!floodOver)
                ++answeredDuringFlood;
        });
        pumpEvents(10);
    }
    floodOver = true;
    ASSERT_FALSE(sender.overfilled());
    ASSERT_TRUE(sender.drained()) << sender.sent() << " of " << kMessages << " sent";
    // A skipped cycle (see sendUntil) loses its 58 messages: nearly all must
    // arrive, and the knobs' last positions, sent once it is over, too.
    sender.setPerCycle(16);
    ASSERT_TRUE(sendUntil([&] { sender.sendTogether({sender.cc(0, 1, 127), sender.cc(0, 2, 13)}); }, [&] {
        return dynamic_cast<wxSlider*>(w.FindWindow(ids::grainSizeSlider))->GetValue() == 100
            && dynamic_cast<wxSlider*>(w.FindWindow(ids::scanRateSlider))->GetValue() == midi::controlValue(13);
    }));
    const uint64_t received = w.midi()->inbox().messagesReceived() - receivedBefore;
    EXPECT_GE(received, kMessages * 9 / 10);
    EXPECT_LE(received, kMessages + 40u) << "the flood and at most twenty sendings of the last positions";
    EXPECT_GT(answeredDuringFlood, 10);
    EXPECT_GT(w.midi()->polls() - pollsBefore, 10u) << "the window took values throughout";
    // The hand-off holds one value per controller: at most the two knobs a poll.
    EXPECT_LE(w.midi()->state().largestPoll(), 2);
    EXPECT_EQ(w.controlValues().grainSize, 100);
    EXPECT_EQ(field(ids::scanRateText), std::to_string(midi::controlValue(13)));
    // Nothing piles up per message: a queue of them, at even 64 bytes each,
    // would hold 625 kB after the flood.
    const long grown = testing::residentKilobytes() - residentBefore;
    std::printf("resident memory: %ld kB before the flood, %+ld kB after\n", residentBefore, grown);
    if (testing::kResidentMemoryIsOurs) {
        EXPECT_LT(grown, 256) << "kB grown over the flood";
    }
}

} // namespace
} // namespace obrelle

namespace obrelle {
namespace {

// A right click on a slider, a number field and the limiter light, as a user
// gives it: the menu comes up, and its first item, "Learn MIDI Controller",
// sets that control waiting for a controller. Needs no MIDI at all.
TEST(MidiMenu, RightClickOffersLearnOnSlidersFieldsAndTheLimiterLight)
{
    MurkwellWindow& w = testing::mainWindow();
    ASSERT_NE(w.midi(), nullptr);
    w.Raise();
    testing::pumpEvents(100);
    const struct {
        wxPoint screen;
        midi::Control control;
    } cases[] = {
        {w.FindWindow(ids::endSlider)->GetScreenRect().GetPosition() + wxPoint(40, 5), midi::Control::End},
        {w.FindWindow(ids::bufferRateText)->GetScreenRect().GetPosition() + wxPoint(10, 8),
         midi::Control::BufferRate},
        {w.ClientToScreen(wxPoint(540, 455)), midi::Control::Limiter},
    };
    for (const auto& c : cases) {
        w.midi()->forget(c.control);
        // Learning stops waiting when its control is forgotten: none waits now.
        ASSERT_FALSE(w.midi()->state().learning());
        {
            testing::Typist user("xdotool mousemove " + std::to_string(c.screen.x) + " " + std::to_string(c.screen.y)
                                 + " click 3; " + testing::pause(1.5) + testing::pressKeys("Down Return"));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
            while (!w.midi()->state().learning() && std::chrono::steady_clock::now() < until)
                testing::pumpEvents(20);
        }
        EXPECT_EQ(w.midi()->state().learning(), c.control) << midi::controlKey(c.control);
        w.midi()->forget(c.control);
    }
}

} // namespace
} // namespace obrelle
