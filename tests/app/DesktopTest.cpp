// The window as a desktop citizen: a sound named on the command line or
// dropped on the window, and the keyboard, driven from outside with xdotool.
#include "tests/support/GuiSupport.h"

#include "about/AboutObrelle.h"
#include "app/Ids.h"
#include "app/MurkwellApp.h"
#include "app/MurkwellWindow.h"
#include "app/SoundDrop.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::TempDir;
using testing::writeTone;

const char* const kLoadFailed = "Error opening file. Unsupported file format?";

// What a load through the command line or a drop left in the window.
struct Outcome {
    int64_t samples;
    bool playing;
    bool waveformDrawn;
};

Outcome outcomeOf(MurkwellWindow& w)
{
    return {w.engineState().totalSamples, w.isStreamRunning(),
            !w.waveform()->GetBitmap().IsSameAs(w.cloudPicture())};
}

// A window with nothing loaded, for each case.
MurkwellWindow& freshWindow()
{
    wxWindow* old = &mainWindow();
    MurkwellWindow* w = MurkwellApp::createMainWindow();
    old->Destroy();
    testing::pumpEvents(50);
    return *w;
}

struct Case {
    const char* name;
    std::vector<std::string> files;  // relative to the case's folder
    const char* message;             // "" when none is expected
    int64_t frames;                  // of the sound loaded, 0 for none
};

// Lets the load run: the case's message, if any, then the sound loaded and
// playing with its waveform drawn, or nothing loaded.
void expectOutcome(MurkwellWindow& w, const Case& c)
{
    if (*c.message) {
        wxTEST_DIALOG(testing::pumpEvents(100), ExpectMessage(c.message));
    } else {
        testing::pumpEvents(100);
    }
    const Outcome o = outcomeOf(w);
    EXPECT_EQ(o.samples, 2 * c.frames);
    EXPECT_EQ(o.playing, c.frames > 0);
    EXPECT_EQ(o.waveformDrawn, c.frames > 0);
}

// A valid file, a missing one, a folder, a file that is no sound and two
// files, each dropped on a fresh window.
TEST(Desktop, DroppedFilesLoadTheFirstSoundOrSayWhyNot)
{
    TempDir dir;
    writeTone(dir.file("first.wav"), 3000);
    writeTone(dir.file("second.wav"), 5000);
    std::filesystem::create_directory(dir.file("folder"));
    std::ofstream(dir.file("notes.txt")) << "not a sound\n";
    const std::string folderMessage = "\"" + dir.file("folder") + "\" is a folder. Drop a sound file to load it.";
    const Case cases[] = {
        {"a sound file", {"first.wav"}, "", 3000},
        {"a missing file", {"gone.wav"}, kLoadFailed, 0},
        {"a folder", {"folder"}, folderMessage.c_str(), 0},
        {"a file that is no sound", {"notes.txt"}, kLoadFailed, 0},
        {"two files", {"second.wav", "first.wav"}, "", 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MurkwellWindow& w = freshWindow();
        wxArrayString files;
        for (const std::string& f : c.files)
            files.Add(dir.file(f));
        auto* target = dynamic_cast<SoundDropTarget*>(w.GetDropTarget());
        ASSERT_NE(target, nullptr) << "the window takes no drops";
        EXPECT_TRUE(target->OnDropFiles(10, 10, files));
        expectOutcome(w, c);
        if (c.frames > 0) {  // as if chosen with Browse: its dialog opens there next
            EXPECT_EQ(w.lastFolder(ids::browseForAudio).ToStdString(), dir.path().string());
        }
    }
}

// The sound named on the command line, loaded once the window is up; a
// relative name is taken from the folder the program started in.
TEST(Desktop, ASoundNamedAtStartPlaysOrSaysWhyNot)
{
    TempDir dir;
    writeTone(dir.file("tone.wav"), 4000);
    std::filesystem::create_directory(dir.file("folder"));
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const Case cases[] = {
        {"a sound file, relative", {"tone.wav"}, "", 4000},
        {"a missing file", {dir.file("gone.wav")}, kLoadFailed, 0},
        {"a folder", {dir.file("folder")}, kLoadFailed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MurkwellWindow& w = freshWindow();
        const ControlValues preset = w.controlValues();  // "Default Preset", applied as the window was built
        MurkwellApp::openAtStart(w, c.files[0]);
        expectOutcome(w, c);
        EXPECT_TRUE(w.IsShown());
        EXPECT_EQ(w.controlValues().grainSize, preset.grainSize);
    }
    std::filesystem::current_path(previous);
}

// The program's own command line: usage and version on request, on standard
// output; one sound at most, and what is wrong said on standard error.
TEST(Desktop, TheCommandLineTakesOneSound)
{
    const std::string exe = OBRELLE_PROGRAM_EXE;
    TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string err = dir.file("err.txt");
    const struct {
        const char* args;
        bool succeeds;
        std::string toOut;  // found in standard output ("": nothing there)
        bool whole;         // ... as all of it
        const char* toErr;  // found in standard error ("": nothing there)
    } cases[] = {
        {"--help", true, "\nUsage: obrelle [-h] [--version] [--osc <num>] [sound file]\n", false, ""},
        {"-h", true, "\nUsage: obrelle", false, ""},
        {"--version", true, std::string("Obrelle ") + OBRELLE_VERSION + "\n", true, ""},
        {"a.wav b.wav", false, "", true, "Unexpected parameter 'b.wav'"},
        {"--volume 3", false, "", true, "Unknown long option 'volume'"},
        {"--osc 70000", false, "", true, "--osc takes a UDP port, 1 to 65535, not 70000"},
    };
    for (const auto& c : cases) {
        const int status = std::system((exe + " " + c.args + " >" + out + " 2>" + err).c_str());
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const std::string said = testing::fileText(out);
        const std::string complained = testing::fileText(err);
        EXPECT_EQ(code == 0, c.succeeds) << c.args << ": exit " << code;
        if (c.whole)
            EXPECT_EQ(said, c.toOut) << c.args;
        else
            EXPECT_NE(said.find(c.toOut), std::string::npos) << c.args << ": " << said;
        if (*c.toErr)
            EXPECT_NE(complained.find(c.toErr), std::string::npos) << c.args << ": " << complained;
        else
            EXPECT_EQ(complained, "") << c.args;
    }
    // Usage and version need no display: they are answered before the
    // toolkit starts.
    const int status = std::system(("env -u DISPLAY " + exe + " --version >" + out + " 2>" + err).c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::fileText(err);
    EXPECT_EQ(testing::fileText(out), std::string(aboutText) + "\n");
}

// xdotool presses keys beside the running event loop, which runs until
// `done` holds (10 s at most).
bool pressUntil(const std::string& keys, const std::function<bool()>& done)
{
    testing::Typist typist(testing::pressKeys(keys));
    return testing::pumpUntil(done, std::chrono::seconds(10));
}

std::string xWindow(wxWindow& w)
{
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w.GetHandle()))));
}

// A click at (x, y) of the window, as the user makes it.
void clickAt(wxWindow& w, int x, int y)
{
    const std::string command =
        "xdotool mousemove --window " + xWindow(w) + " " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    testing::Typist typist(command);
    testing::pumpEvents(300);
}

TEST(Desktop, TheKeyboardDrivesTheWindowThroughItsAccelerators)
{
    TempDir dir;
    writeTone(dir.file("one.wav"), 30000);
    writeTone(dir.file("two.wav"), 6000);
    MurkwellWindow& w = freshWindow();
    w.loadSourceSound(dir.file("one.wav"));
    ASSERT_TRUE(w.isStreamRunning());

    // A number field clicked, then the face: the field gives up the focus.
    auto* field = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(ids::grainRateText, &w));
    ASSERT_NE(field, nullptr);
    const wxPoint inField = field->GetPosition() + wxPoint(10, 8);
    const wxPoint inWindow = w.ClientToScreen(inField) - w.GetScreenPosition();
    clickAt(w, inWindow.x, inWindow.y);
    ASSERT_EQ(wxWindow::FindFocus(), field) << "the click did not reach the field";
    const wxPoint face = w.ClientToScreen(wxPoint(12, 300)) - w.GetScreenPosition();
    clickAt(w, face.x, face.y);
    EXPECT_NE(wxWindow::FindFocus(), field);

    // Space stops and starts; the field's text is untouched.
    const wxString fieldText = field->GetValue();
    EXPECT_TRUE(pressUntil("space", [&] { return !w.isStreamRunning(); }));
    EXPECT_TRUE(pressUntil("space", [&] { return w.isStreamRunning(); }));
    EXPECT_EQ(field->GetValue(), fieldText);
    // In the field, Space is typed and the cloud plays on.
    clickAt(w, inWindow.x, inWindow.y);
    ASSERT_EQ(wxWindow::FindFocus(), field);
    field->SetInsertionPointEnd();
    EXPECT_TRUE(pressUntil("space", [&] { return field->GetValue() == fieldText + " "; }));
    EXPECT_TRUE(w.isStreamRunning());
    field->ChangeValue(fieldText);
    clickAt(w, face.x, face.y);

    // Ctrl+O browses, as the menu item does.
    wxTEST_DIALOG(pressUntil("ctrl+o", [&] { return w.engineState().totalSamples == 2 * 6000; }),
                  ExpectFile(dir.file("two.wav")));
    EXPECT_TRUE(w.isStreamRunning());

    // F1 opens the help page.
    std::vector<std::string> opened;
    launchBrowser = [&](const wxString& address, int) {
        opened.push_back(address.ToStdString());
        return true;
    };
    EXPECT_TRUE(pressUntil("F1", [&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<std::string>{faqPageAddress().ToStdString()});

    // Ctrl+R records and stops recording.
    const std::string first = dir.file("first.wav");
    wxTEST_DIALOG(pressUntil("ctrl+r", [&] { return w.isRecording(); }), ExpectFile(first));
    EXPECT_TRUE(pressUntil("ctrl+r", [&] { return !w.isRecording(); }));
    SF_INFO info;
    EXPECT_FALSE(testing::readSound<short>(first, info).empty());

    // Ctrl+Q closes as the close box does: the recording under way ends
    // complete, then the window goes.
    const std::string second = dir.file("second.wav");
    wxTEST_DIALOG(pressUntil("ctrl+r", [&] { return w.isRecording(); }), ExpectFile(second));
    testing::pumpEvents(200);
    wxWeakRef<wxWindow> window(&w);
    EXPECT_TRUE(pressUntil("ctrl+q", [&] { return !window; }));
    const std::vector<short> kept = testing::readSound<short>(second, info);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(static_cast<sf_count_t>(kept.size()), 2 * info.frames);
    launchBrowser = [](const wxString&, int) { return true; };
    // The next tests get a window again.
    if (!window)
        MurkwellApp::createMainWindow();
    else
        freshWindow();
    testing::pumpEvents(50);
}

} // namespace
} // namespace obrelle
