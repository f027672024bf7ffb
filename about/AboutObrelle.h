// The about box and the two web pages of the help menu.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>

#include <functional>

namespace obrelle {

// "Obrelle <version>": the about box's line and `obrelle --version`.
extern const char* const aboutText;

// The two web addresses, on the hosts chosen when the program was built.
wxString faqPageAddress();
wxString productSiteAddress();

// Opens a web address in the user's browser; replaceable so tests need no browser.
extern std::function<bool(const wxString& address, int flags)> launchBrowser;

class AboutObrelle : public wxDialog {
public:
    AboutObrelle(wxWindow* parent, wxWindowID id, const wxString& caption, const wxString& text,
                 const wxPoint& position, const wxSize& size, long style);

private:
    void onCharHook(wxKeyEvent& event);

    wxBitmap picture;

    wxDECLARE_EVENT_TABLE();
};

} // namespace obrelle
