#include "about/AboutObrelle.h"

#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "display/Pictures.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#ifndef OBRELLE_MAKER_HOST
#define OBRELLE_MAKER_HOST "https://obrelle.org"
#endif
#ifndef OBRELLE_PRODUCT_HOST
#define OBRELLE_PRODUCT_HOST "https://obrelle.org"
#endif

namespace obrelle {

// The version comes from the build (CMake's project version), as everywhere.
const char* const aboutText = "Obrelle " OBRELLE_VERSION;

std::function<bool(const wxString&, int)> launchBrowser = [](const wxString& address, int flags) {
    return wxLaunchDefaultBrowser(address, flags);
};

wxString faqPageAddress()
{
    return wxString(OBRELLE_MAKER_HOST) + "/obrelle/faq.html";
}

wxString productSiteAddress()
{
    return wxString(OBRELLE_PRODUCT_HOST) + "/";
}

namespace {

// The browser could not be started or refused the address: say which page
// the user was after, so they can open it themselves.
void openWebPage(const wxString& address)
{
    if (!launchBrowser(address, 0))
        showMessage("Could not open a web browser for " + address +
                    ". Copy the address into a browser to read the page.");
}

} // namespace

wxBEGIN_EVENT_TABLE(AboutObrelle, wxDialog)
    EVT_CHAR_HOOK(AboutObrelle::onCharHook)
wxEND_EVENT_TABLE()

AboutObrelle::AboutObrelle(wxWindow* parent, wxWindowID id, const wxString& caption, const wxString& text,
                           const wxPoint& position, const wxSize& size, long style)
{
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    Create(parent, id, caption, position, size, style, "dialog");
    picture = bitmapResource("IDB_ABOUTOBRELLE");

    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    auto* image = new wxStaticBitmap(this, wxID_STATIC, picture, wxDefaultPosition, wxSize(500, 200), 0,
                                     "staticBitmap");
    column->Add(image, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 0);
    auto* label = new wxStaticText(this, wxID_STATIC, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    // Centred across; a vertical box centres nothing up and down.
    column->Add(label, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    SetIcons(iconResource("AAAAAAAA"));
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
}

// The box has no buttons, so nothing else turns Escape into closing it.
void AboutObrelle::onCharHook(wxKeyEvent& event)
{
    if (event.GetKeyCode() != WXK_ESCAPE) {
        event.Skip();
        return;
    }
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Close();
}

void MurkwellWindow::openFaqPage()
{
    openWebPage(faqPageAddress());
}

void MurkwellWindow::openProductSite()
{
    openWebPage(productSiteAddress());
}

void MurkwellWindow::showAboutBox()
{
    auto* box = new AboutObrelle(nullptr, ids::aboutBox, _("About Obrelle"), wxGetTranslation(aboutText),
                                 wxDefaultPosition, wxSize(400, 300),
                                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP);
    box->ShowModal();
    box->Destroy();
}

} // namespace obrelle
