// The application object: creates the one main window.
#pragma once

#include <wx/app.h>

namespace obrelle {

class MurkwellWindow;

class MurkwellApp : public wxApp {
public:
    bool Initialize(int& count, wxChar** words) override;
    bool OnInit() override;
    int OnExit() override;
    // The command line: `obrelle [--help] [--version] [--osc PORT] [SOUND]`.
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineHelp(wxCmdLineParser& parser) override;

    // Creates and shows the main window (as at start) and makes it the top window.
    static MurkwellWindow* createMainWindow();

    // Loads and plays `path` in `window` once the window is on screen, as a
    // sound named on the command line is.
    static void openAtStart(MurkwellWindow& window, const wxString& path);

private:
    wxString startSound;
    int oscPort = 0;  // --osc PORT; 0: as the settings say
};

} // namespace obrelle
