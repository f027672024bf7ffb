// Shared by the window tests: the running main window, dialog expectations and
// the virtual sound card's capture file.
#pragma once

#include <gtest/gtest.h>

#include "engine/EngineState.h"

#include "tests/support/TempDir.h"

// Dialog expectations that nobody meets fail the test instead of hanging it.
class GtestDialogHook;
#define wxTEST_DIALOG_HOOK_CLASS GtestDialogHook
#include <wx/testing.h>

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>
#include <wx/timer.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class GtestDialogHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.ToStdString(); }
};

namespace obrelle {
class MurkwellWindow;
}

namespace obrelle::testing {

// The main window the application object created.
MurkwellWindow& mainWindow();

// Where the virtual sound card writes every frame it is given (raw,
// interleaved, native-endian); empty when the run has no sound card.
const std::string& capturePath();

// Chooses a menu item of the main window.
void sendMenu(int id);

// Lets queued events, repaints and timers run.
void pumpEvents(int milliseconds = 0);

// Lets events run until `done` holds, at most `limit`. `done` is asked once
// per round and its last answer returned, so a check may act (connect a
// port, send a message) as it asks.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Chooses the preset at `index` in the window's list, as a click would.
void choosePreset(int index);

// The whole content of a file; empty when there is none.
std::string fileText(const std::string& path);

// This process's resident memory (VmRSS) in kB; -1 when unknown.
long residentKilobytes();

// Whether resident memory tells what the program holds. Not under
// AddressSanitizer, which keeps freed memory in quarantine, nor under
// ThreadSanitizer, whose own records grow with every access it watches.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMemoryIsOurs = false;
#else
inline constexpr bool kResidentMemoryIsOurs = true;
#endif

// While one lives, dialogs open for real instead of being failed and
// cancelled, so that a test can drive the toolkit's own dialogs. Message
// boxes are still answered without being shown: with `answer`, their texts
// kept in `messages`. A real dialog still open after `limitSeconds` is a
// failure and is cancelled, so a key that went astray cannot hang the run.
class RealDialogs : public wxModalDialogHook, private wxTimer {
public:
    explicit RealDialogs(int answer = wxID_OK, int limitSeconds = 20);
    ~RealDialogs() override;
    std::vector<std::string> messages;
    // Called as each message box comes up, to look at the state it meets.
    std::function<void()> whenAsked;
    // Real dialogs shown, and whether one had to be cancelled.
    int shown() const { return shown_; }
    bool ranOut() const { return ranOut_; }

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    void Notify() override;

    int answer_;
    int limitSeconds_;
    wxDialog* open_ = nullptr;
    int shown_ = 0;
    bool ranOut_ = false;
};

// Acts on the screen from outside, as a user would: runs the shell command
// `script` (xdotool steps, see below) beside the test, and waits for it at
// the end of the scope.
class Typist {
public:
    explicit Typist(const std::string& script);
    ~Typist();

private:
    std::thread run_;
};

// Steps of a Typist's script.
std::string pause(double seconds);
// Waits (up to 20 s) until a window of this title is on the screen.
std::string waitForWindow(const std::string& title);
std::string pressKeys(const std::string& keys);

// The visible windows of process `pid` on this display: its main window
// ("Obrelle") when `main`, otherwise every other one (its dialogs).
std::vector<unsigned long> windowsOf(int pid, bool main);
// Asks a window to close, as a window manager's close button does.
void askToClose(unsigned long window);

// Puts `text` on the clipboard, for a Typist to paste: typed key by key into
// a file dialog, a path is garbled by the dialog's completion of names.
void putOnClipboard(const std::string& text);

// What obrelle-render makes of `sound` with the settings the window plays
// under in these tests (seed 2024, clock from 1.0, 64-frame buffers): `frames`
// frames at `bitDepth` into `output`. False, with the reason, on failure.
bool renderAsPlayed(const std::string& sound, const std::string& output, int32_t bitDepth, int64_t frames,
                    const ControlValues& controls, std::string& error);

// Writes a 32 kHz stereo 16-bit tone of `frames` frames (a test failure if it cannot).
void writeTone(const std::string& path, int frames);

// Writes sine.wav in `dir`: a 1000 Hz sine, three seconds at 44.1 kHz, the
// same on both channels; returns its path.
std::string writeSine(const TempDir& dir);

// The strongest frequency between lo and hi Hz, to 1 Hz, of the left channel
// of `count` interleaved stereo frames at `rate`.
int strongestFrequency(const float* frames, std::size_t count, double rate, int lo, int hi);

} // namespace obrelle::testing

// A file dialog, answered with `path` and OK (or Cancel), as if the user had
// chosen that file. The dialog is never shown, so the toolkit takes the path
// in only once its own events have run: they run here until it has.
class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile> {
public:
    explicit ExpectFile(const wxString& path, int id = wxID_OK) : path_(path), id_(id) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        dialog->SetPath(path_);
        for (int i = 0; i < 200 && dialog->GetPath().empty(); ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
        return id_;
    }

private:
    wxString path_;
    int id_;
};

// A message box whose text must be exactly `text`; answered with OK.
class ExpectMessage : public wxExpectModalBase<wxMessageDialog, ExpectMessage> {
public:
    explicit ExpectMessage(const wxString& text) : text_(text) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage().ToStdString(), text_.ToStdString());
        EXPECT_EQ(dialog->GetTitle().ToStdString(), "Message");
        return wxID_OK;
    }

private:
    wxString text_;
};

// The preset naming dialog, answered with `text` and OK (or Cancel).
class ExpectName : public wxExpectModalBase<wxTextEntryDialog, ExpectName> {
public:
    explicit ExpectName(const wxString& text, int id = wxID_OK) : text_(text), id_(id) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetTitle().ToStdString(), "Preset Name");
        dialog->SetValue(text_);
        return id_;
    }

private:
    wxString text_;
    int id_;
};
