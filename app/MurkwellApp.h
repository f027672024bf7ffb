// The application object: creates the one main window.
#pragma once

#include <wx/app.h>

namespace obrelle {

class MurkwellWindow;

class MurkwellApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // Creates and shows the main window (as at start) and makes it the top window.
    static MurkwellWindow* createMainWindow();
};

} // namespace obrelle
