// The main window: construction, shut-down, menus, the event table, and the
// glue between the window and the folders that draw, load and record for it.
#include "app/MurkwellWindow.h"

#include "app/ControlPanel.h"
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MidiWiring.h"
#include "app/OscWiring.h"
#include "app/ProgramDir.h"
#include "display/Face.h"
#include "display/Pictures.h"
#include "engine/LiveSource.h"
#include "source/SoundFileInfo.h"

#include <wx/menu.h>

#include <cstdlib>
#include <ctime>

namespace obrelle {

namespace {

constexpr int kClipPollMilliseconds = 25;

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(MurkwellWindow, wxFrame)
    EVT_PAINT(MurkwellWindow::onPaint)
    EVT_LEFT_UP(MurkwellWindow::onLeftUp)
    EVT_CHOICE(ids::presetChoice, MurkwellWindow::onPresetChosen)
    EVT_MENU(ids::browseForAudio, MurkwellWindow::onBrowseForAudio)
    EVT_MENU(ids::output16Bit, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::output24Bit, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer1, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer2, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer4, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer8, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer16, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer32, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer64, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer128, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer256, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer512, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::buffer1024, MurkwellWindow::onOutputSetting)
    EVT_MENU(ids::startGrains, MurkwellWindow::onStartGrains)
    EVT_MENU(ids::stopGrains, MurkwellWindow::onStopGrains)
    EVT_MENU(ids::record, MurkwellWindow::onRecord)
    EVT_MENU(ids::stopRecording, MurkwellWindow::onStopRecording)
    EVT_MENU(ids::help, MurkwellWindow::onHelp)
    EVT_MENU(ids::website, MurkwellWindow::onWebsite)
    EVT_MENU(ids::aboutObrelle, MurkwellWindow::onAbout)
    EVT_TIMER(wxID_ANY, MurkwellWindow::onClipTimer)
    EVT_MENU(ids::outputDeviceDefault, MurkwellWindow::onOutputDevice)
    EVT_MENU_RANGE(ids::outputDeviceFirst, ids::outputDeviceLast, MurkwellWindow::onOutputDevice)
    EVT_MENU(ids::liveInput, MurkwellWindow::onLiveInput)
    EVT_MENU(ids::saveFrozenSound, MurkwellWindow::onSaveFrozenSound)
    EVT_MENU(ids::freeze, MurkwellWindow::onFreeze)
    EVT_MENU(ids::inputDeviceDefault, MurkwellWindow::onInputDevice)
    EVT_MENU_RANGE(ids::inputDeviceFirst, ids::inputDeviceLast, MurkwellWindow::onInputDevice)
    EVT_MENU_RANGE(ids::liveBuffer5, ids::liveBuffer60, MurkwellWindow::onLiveBufferLength)
    EVT_MENU_OPEN(MurkwellWindow::onMenuOpen)
    EVT_CLOSE(MurkwellWindow::onClose)
wxEND_EVENT_TABLE()
// clang-format on

MurkwellWindow::MurkwellWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                               const wxSize& size, long style)
    : clipTimer(this)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    recordingBackground = false;
    programDir = obrelle::programDirectory();
    soundFileInfo = std::make_unique<SoundFileInfo>();
    if (!soundOutput.initialize())
        showMessage("error initializing audio output");
    initWindow(parent, id, title, position, size, style);
}

MurkwellWindow::~MurkwellWindow()
{
    oscWiring.reset();
    midiWiring.reset();
    clipTimer.Stop();
    stopStream();
    soundOutput.close();
    engine.samples16.reset();
    engine.samples32.reset();
}

bool MurkwellWindow::initWindow(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                                const wxSize& size, long style)
{
    engine.limiterGain = 1.0f;
    engine.window = this;
    restoreSettings();
    Create(parent, id, title, position, size, style, "frame");
    loadPictures();
    buildMenusAndControls();
    buildLiveView();
    // The face is exactly 750 x 550 under the menu bar, whatever the
    // decorations of the desktop.
    SetClientSize(750, 550);
    // The controls start at these values; the preset file's "Default
    // Preset", read next, normally replaces them.
    setControlValues(ControlValues{});
    loadPresets();
    midiWiring = std::make_unique<MidiWiring>(*this);
    oscWiring = std::make_unique<OscWiring>(*this, settingsSaved);
    SetIcons(iconResource("AAAAAAAA"));
    Centre(wxBOTH);
    clipTimer.Start(kClipPollMilliseconds);
    // Once, what reading the settings found: values set back to their
    // defaults, a file that could not be read, a device not there now.
    if (!settingsNote.empty()) {
        const wxString text = settingsNote;
        settingsNote.clear();
        showMessage(text);
    }
    return true;
}

void MurkwellWindow::loadPictures()
{
    cloudBitmap = bitmapResource("IDB_CLOUD");
    backgroundBitmap = bitmapResource("IDB_MURKWELL");
    recordingBackgroundBitmap = bitmapResource("IDB_MURKWELLRECORDING");
    clipOffBitmap = bitmapResource("IDB_CLIPOFF");
    clipMaskBitmap = bitmapResource("IDB_CLIPMASK");
    clipOnBitmap = bitmapResource("IDB_CLIPON");
    // Each picture owns its mask here, so each gets its own copy.
    clipOffBitmap.SetMask(new wxMask(clipMaskBitmap, *wxBLACK));
    clipOnBitmap.SetMask(new wxMask(clipMaskBitmap, *wxBLACK));
    limiterOffBitmap = bitmapResource("IDB_LIMITEROFF");
    limiterOnBitmap = bitmapResource("IDB_LIMITERON");
    limiterMaskBitmap = bitmapResource("IDB_LIMITERMASK");
    limiterOffBitmap.SetMask(new wxMask(limiterMaskBitmap, *wxBLACK));
    limiterOnBitmap.SetMask(new wxMask(limiterMaskBitmap, *wxBLACK));
}

void MurkwellWindow::paintFace(wxDC& dc) const
{
    drawFace(dc, recordingBackground ? recordingBackgroundBitmap : backgroundBitmap, recordingBackground,
             engine.clipFlag.load(std::memory_order_relaxed) ? clipOnBitmap : clipOffBitmap,
             engine.limiterOn.load(std::memory_order_relaxed) ? limiterOnBitmap : limiterOffBitmap);
    paintLiveSigns(dc);
}

void MurkwellWindow::clearWaveform()
{
    soundFileInfo->name.clear();
    waveformView->SetBitmap(cloudBitmap);
    waveformView->Refresh(true);
}

void MurkwellWindow::buildMenusAndControls()
{
    buildMenus();
    buildControls();
}

void MurkwellWindow::buildMenus()
{
    auto* bar = new wxMenuBar;

    auto* fissile = new wxMenu;
    fissile->Append(ids::browseForAudio, _("Browse for Audio"), wxEmptyString, wxITEM_NORMAL);
    fissile->Append(ids::liveInput, _("Live Input"), wxEmptyString, wxITEM_NORMAL);
    fissile->Append(ids::saveFrozenSound, _("Save Frozen Sound..."), wxEmptyString, wxITEM_NORMAL);
    bar->Append(fissile, _("Fissile Materials"));

    auto* implosion = new wxMenu;
    implosion->AppendRadioItem(ids::output16Bit, _("16 Bit Output"), wxEmptyString);
    implosion->AppendRadioItem(ids::output24Bit, _("24 Bit Output"), wxEmptyString);
    implosion->AppendSeparator();
    auto* bufferSize = new wxMenu;
    for (const auto& size : ids::kBufferSizeItems)
        bufferSize->AppendRadioItem(size.id, wxGetTranslation(size.label), wxEmptyString);
    implosion->AppendSubMenu(bufferSize, _("Buffer Size"));
    // The settings in force, which the settings file may have changed.
    if (outputBitDepthSetting() == kBitDepth24)
        implosion->Check(ids::output24Bit, true);
    for (const auto& size : ids::kBufferSizeItems)
        if (size.frames == framesPerBufferSetting())
            implosion->Check(size.id, true);
    deviceMenu = new wxMenu;
    fillDeviceMenu();
    implosion->AppendSubMenu(deviceMenu, _("Output Device"));
    implosion->AppendSeparator();
    auto* liveBuffer = new wxMenu;
    for (const auto& length : ids::kLiveBufferItems)
        liveBuffer->AppendRadioItem(length.id, wxGetTranslation(length.label), wxEmptyString);
    for (const auto& length : ids::kLiveBufferItems)
        if (length.seconds == liveBufferSeconds)
            liveBuffer->Check(length.id, true);
    implosion->AppendSubMenu(liveBuffer, _("Live Buffer Length"));
    inputMenu = new wxMenu;
    fillInputMenu();
    implosion->AppendSubMenu(inputMenu, _("Input Device"));
    implosionMenu = implosion;
    bar->Append(implosion, _("Implosion Method"));

    auto* chain = new wxMenu;
    chain->Append(ids::startGrains, _("Start Grains"), wxEmptyString, wxITEM_NORMAL);
    chain->Append(ids::stopGrains, _("Stop Grains"), wxEmptyString, wxITEM_NORMAL);
    chain->Append(ids::record, _("Record"), wxEmptyString, wxITEM_NORMAL);
    chain->Append(ids::stopRecording, _("Stop Recording"), wxEmptyString, wxITEM_NORMAL);
    chain->Append(ids::freeze, _("Freeze"), wxEmptyString, wxITEM_NORMAL);
    bar->Append(chain, _("Chain Reaction"));

    auto* mayday = new wxMenu;
    mayday->Append(ids::help, _("Help"), wxEmptyString, wxITEM_NORMAL);
    mayday->Append(ids::website, _("Obrelle Website"), wxEmptyString, wxITEM_NORMAL);
    mayday->AppendSeparator();
    mayday->Append(ids::aboutObrelle, _("About Obrelle"), wxEmptyString, wxITEM_NORMAL);
    bar->Append(mayday, _("Mayday"));

    SetMenuBar(bar);
    menuBar = bar;
    showLiveState();
}

void MurkwellWindow::onBrowseForAudio(wxCommandEvent& event)
{
    browseForAudio();
    event.Skip();
}

void MurkwellWindow::onOutputSetting(wxCommandEvent& event)
{
    invalidateStream(event.GetId());
    discardStream();
    saveSettings();
    // The bit-depth items pass the event on; the buffer sizes do not.
    if (event.GetId() == ids::output16Bit || event.GetId() == ids::output24Bit)
        event.Skip();
}

void MurkwellWindow::onStartGrains(wxCommandEvent& event)
{
    if (!isStreamRunning())
        startStream();
    event.Skip();
}

void MurkwellWindow::onStopGrains(wxCommandEvent& event)
{
    stopStream();
    event.Skip();
}

void MurkwellWindow::onRecord(wxCommandEvent& event)
{
    startRecording();
    event.Skip();
}

void MurkwellWindow::onStopRecording(wxCommandEvent& event)
{
    stopRecording();
    event.Skip();
}

void MurkwellWindow::onHelp(wxCommandEvent& event)
{
    openFaqPage();
    event.Skip();
}

void MurkwellWindow::onWebsite(wxCommandEvent& event)
{
    openProductSite();
    event.Skip();
}

void MurkwellWindow::onAbout(wxCommandEvent& event)
{
    showAboutBox();
    event.Skip();
}

void MurkwellWindow::onClipTimer(wxTimerEvent& /*event*/)
{
    if (engine.clipRepaintRequested.exchange(false, std::memory_order_relaxed))
        RefreshRect(kClipRect, false);
    checkRecording();
    checkStream();
}

// The writer thread and the audio callback only raise flags; this runs on the
// GUI thread from the window's timer. Sound has been lost: end the recording
// now, so the user learns it while they can still act, and keep what is there.
void MurkwellWindow::checkRecording()
{
    if (recordingBackground && recorder.hasProblem())
        endRecording(true);
}

// A close request always closes, and ends the sound and any recording before
// it returns, so that nothing keeps playing or growing behind a window that is
// on its way out. Nothing here runs the event loop until the window is hidden
// and the stream is stopped; the window itself goes at the next idle time.
void MurkwellWindow::onClose(wxCloseEvent& /*event*/)
{
    if (closing)
        return;
    closing = true;
    clipTimer.Stop();
    // Nothing from the network acts on a window on its way out.
    if (oscWiring)
        oscWiring->listen(false, false);
    Hide();
    stopStream();
    if (recordingBackground)
        endRecording(false);
    for (const std::string& problem : closingProblems)
        showMessage(problem);
    closingProblems.clear();
    Destroy();
}

} // namespace obrelle
