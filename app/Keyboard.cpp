#include "app/Keyboard.h"

#include "app/MurkwellWindow.h"

#include <wx/accel.h>
#include <wx/textctrl.h>
#include <wx/window.h>

#include <gtk/gtk.h>

namespace obrelle {

namespace {

// The accelerators come first even while a number field has the focus: there
// their keys are still typed, as anywhere else one types. True when `typed`
// went into a field.
bool typedIntoField(const char* typed)
{
    auto* text = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
    if (!text || !text->IsEditable())
        return false;
    text->WriteText(typed);
    return true;
}

} // namespace

void setUpKeyboard(MurkwellWindow& window)
{
    // Ids of the keys' own, from the toolkit's pool so they meet no menu or
    // control id. Browse and Help run the menu items' operations but not
    // through their ids: those handlers pass the event on, and an accelerator
    // whose command is passed on goes on to the next window up, which would
    // run it a second time.
    const wxWindowID browse = wxWindow::NewControlId();
    const wxWindowID help = wxWindow::NewControlId();
    const wxWindowID toggleGrains = wxWindow::NewControlId();
    const wxWindowID toggleRecording = wxWindow::NewControlId();
    const wxWindowID quit = wxWindow::NewControlId();
    const wxWindowID freeze = wxWindow::NewControlId();
    wxAcceleratorEntry entries[] = {
        {wxACCEL_CTRL, 'O', browse},
        {wxACCEL_NORMAL, WXK_SPACE, toggleGrains},
        {wxACCEL_CTRL, 'R', toggleRecording},
        {wxACCEL_CTRL, 'Q', quit},
        {wxACCEL_NORMAL, WXK_F1, help},
        {wxACCEL_NORMAL, 'F', freeze},
    };
    window.SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(std::size(entries)), entries));

    MurkwellWindow* w = &window;
    window.Bind(wxEVT_MENU, [w](wxCommandEvent&) { w->browseForAudio(); }, browse);
    window.Bind(wxEVT_MENU, [w](wxCommandEvent&) { w->openFaqPage(); }, help);
    window.Bind(wxEVT_MENU, [w](wxCommandEvent&) {
        if (typedIntoField(" "))
            return;
        // As the face's Start and Stop buttons do.
        if (w->isStreamRunning())
            w->stopStream();
        else
            w->startStream();
    }, toggleGrains);
    window.Bind(wxEVT_MENU, [w](wxCommandEvent&) {
        if (!typedIntoField("f"))
            w->toggleFreeze();
    }, freeze);
    window.Bind(wxEVT_MENU, [w](wxCommandEvent&) {
        if (w->isRecording())
            w->stopRecording();
        else
            w->startRecording();
    }, toggleRecording);
    // The same close as the window's close box: sound and recording end first.
    window.Bind(wxEVT_MENU, [w](wxCommandEvent&) { w->Close(); }, quit);

    // The face itself takes no focus, so a number field clicked earlier would
    // keep it and swallow Space. A click on the face leaves no control of the
    // window focused: keys then go to the window and its accelerators.
    window.Bind(wxEVT_LEFT_DOWN, [w](wxMouseEvent& event) {
        gtk_window_set_focus(GTK_WINDOW(w->GetHandle()), nullptr);
        event.Skip();
    });
}

} // namespace obrelle
