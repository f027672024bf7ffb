// Runs the window tests inside a live application, under Xvfb. The audio
// library reaches a private ALSA configuration: a file-writing sound card that
// captures every frame, or, with OBRELLE_TEST_NO_DEVICE set, no device at all.
#include "tests/support/GuiSupport.h"

#include "app/MurkwellApp.h"
#include "app/MurkwellWindow.h"
#include "tools/render/Render.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/modalhook.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>

// Defines the application object without a main of its own, so main below can set up the
// environment and the test framework before the toolkit starts.
wxIMPLEMENT_APP_NO_MAIN(obrelle::MurkwellApp);

namespace {

// Path of the virtual sound card's capture file. It is set only when writeAlsaConfig builds a
// configuration with a device, and stays empty otherwise.
std::string capture;
// Number of living RealDialogs objects; while it is above zero, UnexpectedDialog lets every dialog
// through.
int realDialogsAllowed = 0;

// Any modal dialog a test did not expect is a failure, and is cancelled
// rather than left waiting for a user; a test that drives real dialogs says so
// with a RealDialogs.
class UnexpectedDialog : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        // Returning wxID_NONE leaves the dialog to the other hooks, so a living RealDialogs
        // decides what happens to it.
        if (realDialogsAllowed > 0)
            return wxID_NONE;
        ADD_FAILURE() << "unexpected dialog: " << dialog->GetTitle().ToStdString();
        // Cancelling ends the modal loop at once, so the test fails instead of waiting on a dialog
        // that nobody will answer.
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// Writes asound.conf in the run's folder and returns its path for ALSA_CONFIG_PATH. With a device,
// the default PCM is a file plugin that writes raw frames to capture.raw and passes them on to a
// null sink.
std::string writeAlsaConfig(const std::filesystem::path& dir, bool device)
{
    const std::string conf = (dir / "asound.conf").string();
    std::ofstream out(conf);
    if (device) {
        capture = (dir / "capture.raw").string();
        out << "pcm.!default { type file slave.pcm \"nullsink\" file \"" << capture << "\" format \"raw\" }\n"
            << "pcm.nullsink { type null }\n";
    } else {
        // Without a device, the default points at hardware card 7 and capture stays empty, which
        // capturePath reports as no sound card.
        out << "pcm.!default { type hw card 7 }\n";
    }
    return conf;
}

// A failed toolkit assertion fails the test instead of opening a dialog.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "toolkit assertion at " << file.ToStdString() << ":" << line << " in " << func.ToStdString()
                  << ": " << cond.ToStdString() << " " << msg.ToStdString();
}

} // namespace

namespace obrelle::testing {

MurkwellWindow& mainWindow()
{
    // Assumes the top window is the MurkwellWindow the application created; with any other top
    // window the cast yields null.
    return *dynamic_cast<MurkwellWindow*>(wxTheApp->GetTopWindow());
}

const std::string& capturePath()
{
    return capture;
}

void sendMenu(int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(&mainWindow());
    // The event goes through the window's own handler chain at once, so the command's effects are
    // done when sendMenu returns.
    mainWindow().ProcessWindowEvent(event);
}

void choosePreset(int index)
{
    wxChoice* choice = mainWindow().presetControl();
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    // The handler reads the chosen index from the event's int, as with a real selection; the
    // control's displayed selection is not set here.
    event.SetInt(index);
    event.SetEventObject(choice);
    choice->ProcessWindowEvent(event);
}

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    // Each line reads as a key such as VmRSS: followed by the value in kB, and the value after the
    // matching key is returned.
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Skips the rest of a line that does not match, up to 1024 characters, so the next read
        // starts at the next key.
        status.ignore(1 << 10, '\n');
    }
    return -1;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep the first argument from being read as a function declaration. A
    // missing file gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

RealDialogs::RealDialogs(int answer, int limitSeconds) : answer_(answer), limitSeconds_(limitSeconds)
{
    // Raised before Register, so UnexpectedDialog already steps aside for the first dialog this
    // hook sees.
    ++realDialogsAllowed;
    Register();
}

RealDialogs::~RealDialogs()
{
    // The timer is stopped before unregistering, so Notify cannot fire after this object is gone.
    Stop();
    Unregister();
    --realDialogsAllowed;
}

int RealDialogs::Enter(wxDialog* dialog)
{
    // Message boxes are never shown: their text is kept, whenAsked runs, and the constructor's
    // answer ends them.
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
        messages.push_back(box->GetMessage().ToStdString());
        if (whenAsked)
            whenAsked();
        return answer_;
    }
    open_ = dialog;
    ++shown_;
    // Every other dialog is shown for real, with a one-shot timer set in milliseconds: the default
    // of 20 s gives 20000.
    StartOnce(limitSeconds_ * 1000);
    return wxID_NONE;
}

void RealDialogs::Exit(wxDialog* dialog)
{
    // Only the dialog being watched stops the timer and clears the watch.
    if (dialog == open_) {
        Stop();
        open_ = nullptr;
    }
}

void RealDialogs::Notify()
{
    if (!open_)
        return;
    ranOut_ = true;
    ADD_FAILURE() << "dialog still open after " << limitSeconds_ << " s: " << open_->GetTitle().ToStdString();
    // Closing the stuck dialog with Cancel lets the test go on instead of hanging the run.
    open_->EndModal(wxID_CANCEL);
}

// The script runs through the shell on its own thread; a nonzero exit status is a test failure
// reported from that thread.
Typist::Typist(const std::string& script)
    : run_([script] { EXPECT_EQ(std::system(script.c_str()), 0) << script; })
{
}

Typist::~Typist()
{
    // Joining is required: destroying a joinable std::thread ends the program, and the test must
    // not go on before the script is done.
    run_.join();
}

std::string pause(double seconds)
{
    // std::to_string writes six decimals, so pause(0.5) yields "sleep 0.500000; ". Steps are
    // joined by plain concatenation.
    return "sleep " + std::to_string(seconds) + "; ";
}

std::string waitForWindow(const std::string& title)
{
    // The title is anchored at both ends, so only an exact match counts. --sync waits for the
    // window, and timeout caps the wait.
    return "timeout 20 xdotool search --sync --onlyvisible --name '^" + title + "$' >/dev/null; ";
}

std::string pressKeys(const std::string& keys)
{
    return "xdotool key " + keys + "; ";
}

bool renderAsPlayed(const std::string& sound, const std::string& output, int32_t bitDepth, int64_t frames,
                    const ControlValues& controls, std::string& error)
{
    RenderOptions options;
    options.input = sound;
    options.output = output;
    options.bitDepth = bitDepth;
    options.framesPerBuffer = 64;
    options.frames = frames;
    // The fixed seed and clock start make the render repeat exactly, so it can be compared with
    // what the window played.
    options.seeded = true;
    options.seed = 2024;
    options.clockStart = 1.0;
    options.controls = controls;
    RenderSummary summary;
    return renderToFile(options, summary, error);
}

void writeTone(const std::string& path, int frames)
{
    std::vector<short> data;
    for (int f = 0; f < frames; ++f) {
        // At 32000 Hz, 0.05 rad per frame is about 255 Hz on the left and 0.02 rad about 102 Hz on
        // the right.
        data.push_back(static_cast<short>(9000 * std::sin(f * 0.05)));
        data.push_back(static_cast<short>(7000 * std::sin(f * 0.02)));
    }
    // ASSERT_TRUE returns only from this helper, which is why it returns void. The calling test
    // goes on unless it checks for a fatal failure.
    ASSERT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 32000, data));
}

// A 1000 Hz sine, three seconds at 44.1 kHz, the same on both channels.
std::string writeSine(const TempDir& dir)
{
    const std::string path = dir.file("sine.wav");
    // EXPECT_TRUE still lets the path be returned when writing failed, so the caller's later
    // checks are what fail.
    EXPECT_TRUE(writeSineWav(path, 1000.0, 44100, 3.0, 12000.0));
    return path;
}

// The strongest frequency between lo and hi Hz, to 1 Hz, of the left channel
// of `frames` interleaved frames at `rate` (Goertzel, one frequency at a time).
int strongestFrequency(const float* frames, std::size_t count, double rate, int lo, int hi)
{
    int best = lo;
    double bestPower = -1.0;
    for (int f = lo; f <= hi; ++f) {
        // The Goertzel coefficient for one frequency: for 1000 Hz at 44100 Hz it is 2cos(0.1425),
        // about 1.980.
        const double coeff = 2.0 * std::cos(2.0 * M_PI * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double s0 = frames[2 * i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // The squared magnitude at f, from the last two filter states. Only a strictly greater
        // power replaces the best, so a tie keeps the lower frequency.
        const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

void putOnClipboard(const std::string& text)
{
    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object, so it is not deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    } else {
        ADD_FAILURE() << "clipboard not available";
    }
}

void pumpEvents(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The do-while runs one round even for zero milliseconds, and the 2 ms sleep keeps the loop
    // from spinning.
    do {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // done is asked before the deadline check, so it is asked at least once even with a zero
        // limit.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        pumpEvents(5);
    }
}

} // namespace obrelle::testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests returns before any display, ALSA or toolkit setup.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();  // listing needs no display
    std::string pattern = (std::filesystem::temp_directory_path() / "obrelle-gui-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the pattern is a writable string.
    const std::filesystem::path dir = mkdtemp(pattern.data());
    // OBRELLE_TEST_NO_DEVICE only has to be present; its value is never read.
    const bool device = std::getenv("OBRELLE_TEST_NO_DEVICE") == nullptr;
    // Runs on the system's own sound setup (a sound server of the test's own)
    // leave ALSA's configuration alone.
    if (std::getenv("OBRELLE_TEST_SYSTEM_SOUND") == nullptr)
        setenv("ALSA_CONFIG_PATH", writeAlsaConfig(dir, device).c_str(), 1);
    // The program's settings go to this run's folder, never the user's own.
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    // The assertion handler and the dialog hook are in place before the application starts, so
    // failures during its start-up are caught too.
    wxSetAssertHandler(failOnAssert);
    UnexpectedDialog unexpected;
    unexpected.Register();
    // Exit code 2 marks a start-up failure of the toolkit or the application, before any test has
    // run.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    // Lets the main window appear and finish its first events before the tests look at it.
    obrelle::testing::pumpEvents(100);
    const int result = RUN_ALL_TESTS();
    // Teardown runs in order: destroy the window, let the pending destruction run, end the
    // application, clean up the toolkit, and only then drop the hook and delete the folder.
    if (wxWindow* top = wxTheApp->GetTopWindow())
        top->Destroy();
    obrelle::testing::pumpEvents(10);
    wxTheApp->OnExit();
    wxEntryCleanup();
    unexpected.Unregister();
    std::filesystem::remove_all(dir);
    return result;
}
