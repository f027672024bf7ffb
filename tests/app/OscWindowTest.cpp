// OSC control on the running window: the menu and its saved state, a
// subscriber hearing what the mouse and a MIDI controller moved, OSC moving
// the face, a port in use, recording through OSC, and a flood.
#include "tests/support/GuiSupport.h"
#include "tests/support/OscClient.h"

#include "app/ControlPanel.h"
#include "app/Ids.h"
#include "app/MidiWiring.h"
#include "app/MurkwellWindow.h"
#include "app/OscWiring.h"
#include "settings/Settings.h"
#include "tests/support/SoundFiles.h"

#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::OscClient;
using testing::pumpEvents;
using testing::sendMenu;
using testing::TempDir;

// A UDP port free on the loopback address now; `hold` keeps it taken.
int freePort(int* hold = nullptr)
{
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t length = sizeof at;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &length);
    if (hold)
        *hold = s;
    else
        ::close(s);
    return ntohs(at.sin_port);
}

// Lets the window run while the client takes in what arrives, until `done`
// holds, at most ten seconds.
bool runUntil(OscClient& client, const std::function<bool()>& done)
{
    return testing::pumpUntil(
        [&] {
            client.receive(0);
            return done();
        },
        std::chrono::seconds(10));
}

// The last value `client` was sent on `address`, or -1.
int lastNumber(OscClient& client, const std::string& address)
{
    int value = -1;
    for (const OscClient::Reply& r : client.replies())
        if (r.path == address && !r.numbers.empty())
            value = r.numbers.back();
    return value;
}

bool heard(OscClient& client, const std::string& address, int value)
{
    return lastNumber(client, address) == value;
}

std::string settingsText()
{
    return testing::fileText(settingsPath());
}

TEST(OscWindow, MenuListensAndTheStateIsSaved)
{
    MurkwellWindow& w = mainWindow();
    ASSERT_NE(w.osc(), nullptr);
    EXPECT_FALSE(w.osc()->listening()) << "off until the user turns it on";
    sendMenu(ids::oscListen);
    ASSERT_TRUE(w.osc()->listening()) << "port " << w.osc()->port() << " may be taken on this machine";
    EXPECT_TRUE(w.GetMenuBar()->IsChecked(ids::oscListen));
    EXPECT_NE(settingsText().find("osc=on\n"), std::string::npos) << settingsText();
    EXPECT_NE(settingsText().find("osc-port=7770\n"), std::string::npos);
    EXPECT_EQ(w.GetTitle(), "Obrelle") << "the loopback address is not announced";
    sendMenu(ids::oscListen);
    EXPECT_FALSE(w.osc()->listening());
    EXPECT_NE(settingsText().find("osc=off\n"), std::string::npos);
}

// Whatever moves a control, subscribers hear its new value on its own
// address: the mouse, a MIDI controller, OSC itself.
TEST(OscWindow, SubscribersHearTheMouseMidiAndOsc)
{
    MurkwellWindow& w = mainWindow();
    const int port = freePort();
    ASSERT_TRUE(w.osc()->listenOn(port));
    OscClient client;
    OscClient listener;
    // Subscribed by a one-shot sender for a listener on another port.
    client.sendInt(port, "/obrelle/subscribe", listener.port());
    ASSERT_TRUE(runUntil(listener, [&] { return lastNumber(listener, "/obrelle/amp-level") >= 0; }));
    EXPECT_TRUE(client.replies().empty());

    // The mouse drags Amp Level's slider to near its left end.
    auto* slider = dynamic_cast<wxSlider*>(w.FindWindow(ids::ampLevelSlider));
    ASSERT_NE(slider, nullptr);
    w.Raise();
    pumpEvents(100);
    const wxRect box = slider->GetScreenRect();
    const int before = w.controls().value(Control::AmpLevel);
    wxUIActionSimulator mouse;
    mouse.MouseMove(box.GetLeft() + box.GetWidth() * before / 100, box.GetTop() + box.GetHeight() / 2);
    pumpEvents(50);
    mouse.MouseDown();
    pumpEvents(50);
    mouse.MouseMove(box.GetLeft() + 2, box.GetTop() + box.GetHeight() / 2);
    pumpEvents(50);
    mouse.MouseUp();
    ASSERT_TRUE(testing::pumpUntil([&] { return w.controls().value(Control::AmpLevel) != before; },
                                   std::chrono::seconds(5)))
        << "the drag did not move the slider";
    ASSERT_TRUE(runUntil(listener, [&] {
        return heard(listener, "/obrelle/amp-level", w.controls().value(Control::AmpLevel));
    })) << "the listener did not hear the slider move to " << w.controls().value(Control::AmpLevel);

    // A MIDI controller assigned to Jitter, as the MIDI input delivers it.
    w.midi()->learn(Control::Jitter);
    const unsigned char teach[] = {0xB0, 21, 0};
    w.midi()->inbox().receive(teach, sizeof teach);
    ASSERT_TRUE(testing::pumpUntil([&] { return !w.midi()->state().learning(); }, std::chrono::seconds(5)));
    const unsigned char turn[] = {0xB0, 21, 127};
    w.midi()->inbox().receive(turn, sizeof turn);
    ASSERT_TRUE(runUntil(listener, [&] { return heard(listener, "/obrelle/jitter", 100); }));
    EXPECT_EQ(w.controls().value(Control::Jitter), 100);
    w.midi()->forget(Control::Jitter);

    // OSC moves the face as the mouse would: slider, field and engine.
    client.sendInt(port, "/obrelle/grain-size", 50);
    ASSERT_TRUE(runUntil(listener, [&] { return heard(listener, "/obrelle/grain-size", 50); }));
    EXPECT_EQ(dynamic_cast<wxSlider*>(w.FindWindow(ids::grainSizeSlider))->GetValue(), 50);
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(w.FindWindow(ids::grainSizeText))->GetValue(), "50");
    EXPECT_EQ(w.controlValues().grainSize, 50);
    client.sendInt(port, "/obrelle/limiter", !w.engineState().limiterOn.load() ? 1 : 0);
    const int wanted = !w.engineState().limiterOn.load() ? 1 : 0;
    ASSERT_TRUE(runUntil(listener, [&] { return heard(listener, "/obrelle/limiter", wanted); }));

    // A preset by a name that is not there is refused to the sender alone.
    client.sendText(port, "/obrelle/preset", "No Such Preset");
    ASSERT_TRUE(runUntil(client, [&] { return !client.replies().empty(); }));
    EXPECT_EQ(client.replies()[0].path, "/obrelle/error");
    EXPECT_EQ(client.replies()[0].texts,
              (std::vector<std::string>{"/obrelle/preset", "no preset is called \"No Such Preset\""}));

    // Unsubscribed, the listener hears no more.
    client.sendInt(port, "/obrelle/unsubscribe", listener.port());
    ASSERT_TRUE(testing::pumpUntil([&] { return w.osc()->feedback().subscriberCount() == 0; },
                                   std::chrono::seconds(5)));
    w.osc()->listen(false);
}

// What the window itself cannot do is refused to the sender with the reason,
// and changes nothing.
TEST(OscWindow, RequestsTheWindowCannotMeetAreRefusedWithTheReason)
{
    MurkwellWindow& w = mainWindow();
    const int port = freePort();
    ASSERT_TRUE(w.osc()->listenOn(port));
    TempDir dir;
    std::ofstream(dir.file("noise.wav")) << "not a sound";
    const std::size_t presets = w.presetNameList().size();
    const struct {
        const char* address;
        bool number;
        int value;
        std::string text;
        std::string reason;
    } cases[] = {
        {"/obrelle/preset", true, static_cast<int>(presets), "",
         "out of range: there is no preset " + std::to_string(presets) + " (" + std::to_string(presets) +
             " presets, the first is 0)"},
        {"/obrelle/freeze", true, 1, "",
         "no live input: Freeze holds a live input's buffer (Fissile Materials > Live Input)"},
        {"/obrelle/record", false, 0, dir.file("take"), "nothing to record: start the grains first"},
        {"/obrelle/load", false, 0, dir.file("none.wav"), "no such file: \"" + dir.file("none.wav") + "\""},
    };
    const ControlValues before = w.controlValues();
    const wxString presetBefore = w.presetControl()->GetStringSelection();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        OscClient client;
        if (c.number)
            client.sendInt(port, c.address, c.value);
        else
            client.sendText(port, c.address, c.text);
        ASSERT_TRUE(runUntil(client, [&] { return !client.replies().empty(); }));
        EXPECT_EQ(client.replies()[0].path, "/obrelle/error");
        EXPECT_EQ(client.replies()[0].texts, (std::vector<std::string>{c.address, c.reason}));
    }
    EXPECT_TRUE(w.controlValues() == before);
    EXPECT_EQ(w.presetControl()->GetStringSelection(), presetBefore);
    EXPECT_FALSE(w.isFrozen());
    EXPECT_FALSE(w.isRecording());
    // A file that is not a sound, sent while a sound plays: the sender is
    // told, as the window is, though a sound was loaded before.
    w.loadSourceSound(testing::writeSine(dir));
    ASSERT_FALSE(w.soundName().empty());
    {
        testing::RealDialogs dialogs;
        OscClient client;
        client.sendText(port, "/obrelle/load", dir.file("noise.wav"));
        ASSERT_TRUE(runUntil(client, [&] { return !client.replies().empty(); }));
        EXPECT_EQ(client.replies()[0].texts,
                  (std::vector<std::string>{"/obrelle/load", "\"" + dir.file("noise.wav") +
                                                                 "\" could not be loaded (the window says why)"}));
        EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Error opening file. Unsupported file format?"});
    }
    // A preset by its place in the list is chosen as the list would.
    if (presets > 1) {
        OscClient client;
        client.sendInt(port, "/obrelle/preset", 1);
        ASSERT_TRUE(runUntil(client, [&] { return w.presetControl()->GetSelection() == 1; }));
    }
    w.osc()->listen(false);
}

// "Port..." asks in a real dialog; the port typed there is shown, saved and,
// while listening, listened on at once.
TEST(OscWindow, ThePortIsChosenInTheWindow)
{
    MurkwellWindow& w = mainWindow();
    ASSERT_TRUE(w.osc()->listenOn(freePort()));
    const int port = freePort();
    std::string keys;
    for (char digit : std::to_string(port))
        keys += std::string(" ") + digit;
    {
        testing::RealDialogs dialogs;
        testing::Typist typist(testing::waitForWindow("OSC Port") + testing::pause(0.5) +
                               testing::pressKeys("ctrl+a BackSpace" + keys) + testing::pause(0.3) +
                               testing::pressKeys("Return"));
        sendMenu(ids::oscPort);
        EXPECT_EQ(dialogs.shown(), 1);
        EXPECT_FALSE(dialogs.ranOut());
    }
    EXPECT_EQ(w.osc()->port(), port);
    EXPECT_TRUE(w.osc()->listening());
    EXPECT_EQ(w.osc()->server().port(), port);
    EXPECT_NE(settingsText().find("osc-port=" + std::to_string(port) + "\n"), std::string::npos) << settingsText();
    EXPECT_EQ(w.GetMenuBar()->GetLabel(ids::oscPort), wxString::Format("Port (%d)...", port));
    w.osc()->listen(false);
}

TEST(OscWindow, APortInUseIsSaidOnceAndTheProgramGoesOn)
{
    MurkwellWindow& w = mainWindow();
    int taken = -1;
    const int port = freePort(&taken);
    testing::RealDialogs dialogs;
    EXPECT_FALSE(w.osc()->listenOn(port));
    ::close(taken);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0], "OSC control could not start: port " + std::to_string(port) +
                                       " is already in use by another program. Obrelle goes on without OSC; "
                                       "choose another port in Implosion Method > OSC Control > Port.");
    EXPECT_FALSE(w.osc()->listening());
    EXPECT_FALSE(w.GetMenuBar()->IsChecked(ids::oscListen));
}

// Recording through OSC has the dialog's safety: ".wav" added to a bare
// name, and a file that is there is never replaced; the reason goes back.
// A live input's buffer frozen and let go over OSC, as F does; the
// subscriber hears each change on /obrelle/freeze.
TEST(OscWindow, FreezeHoldsALiveInputAndSubscribersHearIt)
{
    MurkwellWindow& w = mainWindow();
    if (testing::capturePath().empty())
        GTEST_SKIP() << "needs the virtual sound card";
    const int port = freePort();
    ASSERT_TRUE(w.osc()->listenOn(port));
    sendMenu(ids::liveInput);
    ASSERT_TRUE(w.isLive());
    OscClient client;
    client.sendInt(port, "/obrelle/subscribe", client.port());
    ASSERT_TRUE(runUntil(client, [&] { return heard(client, "/obrelle/freeze", 0); }));
    client.sendInt(port, "/obrelle/freeze", 1);
    ASSERT_TRUE(runUntil(client, [&] { return w.isFrozen() && heard(client, "/obrelle/freeze", 1); }));
    EXPECT_TRUE(w.GetMenuBar()->IsEnabled(ids::saveFrozenSound)) << "frozen as the menu freezes";
    client.sendInt(port, "/obrelle/freeze", 0);
    ASSERT_TRUE(runUntil(client, [&] { return !w.isFrozen() && heard(client, "/obrelle/freeze", 0); }));
    for (const OscClient::Reply& r : client.replies())
        EXPECT_NE(r.path, "/obrelle/error") << (r.texts.empty() ? "" : r.texts.back());
    sendMenu(ids::stopGrains);
    w.osc()->listen(false);
}

TEST(OscWindow, RecordingNeverReplacesAFile)
{
    MurkwellWindow& w = mainWindow();
    if (testing::capturePath().empty())
        GTEST_SKIP() << "needs the virtual sound card";
    TempDir dir;
    const std::string sound = testing::writeSine(dir);
    const int port = freePort();
    ASSERT_TRUE(w.osc()->listenOn(port));
    OscClient client;
    client.sendText(port, "/obrelle/load", sound);
    client.sendInt(port, "/obrelle/start-grains", 1);
    ASSERT_TRUE(runUntil(client, [&] { return w.isStreamRunning(); }));

    const std::string kept = dir.file("take.wav");
    std::ofstream(kept) << "earlier take";
    client.sendText(port, "/obrelle/record", dir.file("take"));
    ASSERT_TRUE(runUntil(client, [&] { return !client.replies().empty(); }));
    EXPECT_EQ(client.replies()[0].texts,
              (std::vector<std::string>{"/obrelle/record", "\"" + kept +
                                                               "\" already exists; it is never replaced from OSC: "
                                                               "choose another name"}));
    EXPECT_FALSE(w.isRecording());
    EXPECT_EQ(testing::fileText(kept), "earlier take");

    client.sendText(port, "/obrelle/record", dir.file("new"));
    ASSERT_TRUE(runUntil(client, [&] { return w.isRecording(); }));
    pumpEvents(200);
    client.sendInt(port, "/obrelle/stop-recording", 1);
    ASSERT_TRUE(runUntil(client, [&] { return !w.isRecording(); }));
    EXPECT_GT(testing::fileText(dir.file("new.wav")).size(), 44u);
    client.sendInt(port, "/obrelle/stop-grains", 1);
    ASSERT_TRUE(runUntil(client, [&] { return !w.isStreamRunning(); }));
    w.osc()->listen(false);
}

// A flood of 100,000 messages a second: the window keeps answering while it
// lasts, memory stays where it was, and the last value sent is the one shown.
TEST(OscWindow, AFloodLeavesTheWindowAnsweringAndMemoryFlat)
{
    MurkwellWindow& w = mainWindow();
    const int port = freePort();
    ASSERT_TRUE(w.osc()->listenOn(port));
    OscClient listener;
    OscClient client;
    client.sendInt(port, "/obrelle/subscribe", listener.port());
    ASSERT_TRUE(runUntil(listener, [&] { return lastNumber(listener, "/obrelle/amp-level") >= 0; }));
    const long residentBefore = testing::residentKilobytes();
    const uint64_t pollsBefore = w.osc()->polls();

    // The flood lasts two seconds, and goes on until the window has answered
    // twenty times, twenty seconds at most: it must answer while it lasts.
    std::atomic<bool> enough{false};
    std::atomic<bool> over{false};
    std::thread flood([&] {
        OscClient sender;
        const auto start = std::chrono::steady_clock::now();
        long sent = 0;
        for (;;) {
            const auto spent = std::chrono::steady_clock::now() - start;
            if ((enough && spent >= std::chrono::seconds(2)) || spent >= std::chrono::seconds(20))
                break;
            // 100 messages every millisecond: the good, the wrong and the queued.
            for (int i = 0; i < 100; ++i, ++sent) {
                if (i % 10 == 9)
                    sender.sendText(port, "/obrelle/amp-level", "loud");
                else if (i % 10 == 8)
                    sender.sendInt(port, "/obrelle/state", 1);
                else
                    sender.sendInt(port, "/obrelle/amp-level", static_cast<int>(sent % 101));
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(sent / 100));
        }
        over = true;
    });
    int answeredDuringFlood = 0;
    while (!over) {
        w.CallAfter([&] {
            if (!over && ++answeredDuringFlood >= 20)
                enough = true;
        });
        pumpEvents(10);
        listener.receive(0);
        listener.replies().clear();
    }
    flood.join();
    // UDP drops what a full socket cannot hold: the last value is sent again,
    // as a controller sends its fader again, until it has arrived.
    auto sentAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(runUntil(listener, [&] {
        if (std::chrono::steady_clock::now() - sentAt > std::chrono::milliseconds(500)) {
            client.sendInt(port, "/obrelle/amp-level", 77);
            sentAt = std::chrono::steady_clock::now();
        }
        return heard(listener, "/obrelle/amp-level", 77);
    }));
    EXPECT_EQ(w.controls().value(Control::AmpLevel), 77);
    EXPECT_GE(answeredDuringFlood, 20) << "the window did not answer while the flood lasted";
    EXPECT_GT(w.osc()->polls() - pollsBefore, 10u) << "the window took values throughout";
    const long grown = testing::residentKilobytes() - residentBefore;
    std::printf("resident memory: %ld kB before the flood, %+ld kB after; %llu datagrams taken in\n", residentBefore,
                grown, static_cast<unsigned long long>(w.osc()->server().datagrams()));
    if (testing::kResidentMemoryIsOurs) {
        EXPECT_LT(grown, 1024) << "kB grown over the flood";
    }
    w.osc()->listen(false);
}

} // namespace
} // namespace obrelle
