#include "app/MurkwellApp.h"

#include "about/AboutObrelle.h"
#include "app/Ids.h"
#include "app/Keyboard.h"
#include "app/MurkwellWindow.h"
#include "app/OscWiring.h"
#include "app/SoundDrop.h"
#include "engine/stream/JackOutput.h"

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/msgout.h>

#include <cstdio>
#include <cstdlib>

namespace obrelle {

namespace {

// Asked for, the usage and the version are answers, not failures: on standard
// output (the toolkit's own Usage() writes to standard error), exit status 0.
[[noreturn]] void answer(const wxString& text)
{
    std::fputs(text.utf8_str(), stdout);
    std::fflush(stdout);
    std::exit(EXIT_SUCCESS);
}

} // namespace

// --help and --version are answered before the toolkit starts, so that they
// work without a display too (over ssh, in a packaging script). Everything
// else on the command line waits for OnInit.
bool MurkwellApp::Initialize(int& count, wxChar** words)
{
    for (int i = 1; i < count; ++i) {
        const wxString arg(words[i]);
        if (arg == "--")
            break;
        if (arg == "--version")
            answer(wxString::FromUTF8(aboutText) + "\n");
        if (arg == "-h" || arg == "--help") {
            wxCmdLineParser parser(count, words);
            OnInitCmdLine(parser);
            answer(parser.GetUsageString());
        }
    }
    return wxApp::Initialize(count, words);
}

bool MurkwellApp::OnInit()
{
    // Parses the command line; false after --help or a bad one.
    if (!wxApp::OnInit())
        return false;
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    MurkwellWindow* window = createMainWindow();
    if (oscPort != 0)
        window->osc()->listenOn(oscPort);
    if (!startSound.empty())
        openAtStart(*window, startSound);
    return true;
}

void MurkwellApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, "h", "help", "show this help and exit", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
        {wxCMD_LINE_SWITCH, nullptr, "version", "show the version and exit", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_OPTION, nullptr, "osc", "listen for OSC messages on this UDP port (this run only)",
         wxCMD_LINE_VAL_NUMBER, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "sound file", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(entries);
    parser.SetLogo("Obrelle, a granular synthesizer: plays a sound file as a cloud of grains.\n"
                   "A sound file given here is loaded and played at start.");
    // A sound's name may begin with "-" only after "--".
    parser.SetSwitchChars("-");
}

bool MurkwellApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    if (parser.Found("version"))
        answer(wxString::FromUTF8(aboutText) + "\n");
    if (parser.GetParamCount() > 0)
        startSound = parser.GetParam(0);
    long port = 0;
    if (parser.Found("osc", &port)) {
        if (port < 1 || port > 65535) {
            wxMessageOutput::Get()->Printf("--osc takes a UDP port, 1 to 65535, not %ld\n", port);
            return false;
        }
        oscPort = static_cast<int>(port);
    }
    return true;
}

bool MurkwellApp::OnCmdLineHelp(wxCmdLineParser& parser)
{
    answer(parser.GetUsageString());
}

MurkwellWindow* MurkwellApp::createMainWindow()
{
    auto* window = new MurkwellWindow(nullptr, ids::mainWindow, _("Obrelle"), wxDefaultPosition, wxSize(756, 595),
                                      wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
    setUpKeyboard(*window);
    window->SetDropTarget(new SoundDropTarget(*window));
    wxTheApp->SetTopWindow(window);
    window->Show(true);
    return window;
}

void MurkwellApp::openAtStart(MurkwellWindow& window, const wxString& path)
{
    // After the default preset (applied as the window was built), and once
    // the window shows, so that any message stands in front of it.
    wxFileName file(path);
    file.MakeAbsolute();
    const wxString absolute = file.GetFullPath();
    MurkwellWindow* w = &window;
    w->CallAfter([w, absolute] { w->loadSourceSound(absolute); });
}

int MurkwellApp::OnExit()
{
    // The JACK client leaves its server last, without waiting on one that
    // stopped answering.
    closeJackOutput();
    return wxApp::OnExit();
}

} // namespace obrelle
