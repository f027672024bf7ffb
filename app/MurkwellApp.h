// The application object: creates the one main window.
#pragma once

#include <wx/app.h>

namespace obrelle {

class MurkwellApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

} // namespace obrelle
