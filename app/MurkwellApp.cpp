#include "app/MurkwellApp.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"

#include <wx/image.h>

namespace obrelle {

bool MurkwellApp::OnInit()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    createMainWindow();
    return true;
}

MurkwellWindow* MurkwellApp::createMainWindow()
{
    auto* window = new MurkwellWindow(nullptr, ids::mainWindow, _("Obrelle"), wxDefaultPosition, wxSize(756, 595),
                                      wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
    wxTheApp->SetTopWindow(window);
    window->Show(true);
    return window;
}

int MurkwellApp::OnExit()
{
    return wxApp::OnExit();
}

} // namespace obrelle
