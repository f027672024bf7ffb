// Shared by the window tests: the running main window, dialog expectations and
// the virtual sound card's capture file.
#pragma once

#include <gtest/gtest.h>

// Dialog expectations that nobody meets fail the test instead of hanging it.
class GtestDialogHook;
#define wxTEST_DIALOG_HOOK_CLASS GtestDialogHook
#include <wx/testing.h>

#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include <string>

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

// Chooses the preset at `index` in the window's list, as a click would.
void choosePreset(int index);

// The whole content of a file; empty when there is none.
std::string fileText(const std::string& path);

} // namespace obrelle::testing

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
