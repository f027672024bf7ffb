// The output device submenu and the settings kept between runs: what is read
// at start, what is written when a setting changes.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"

#include "engine/AudioDevices.h"

#include <wx/filename.h>

namespace obrelle {

void MurkwellWindow::restoreSettings()
{
    settingsFile = settingsPath();
    if (settingsFile.empty())
        return;
    SettingsRead read = readSettings(settingsFile);
    const Settings& s = read.settings;
    outputBitDepth = s.bitDepth;
    framesPerBuffer = s.framesPerBuffer;
    outputDeviceKey = s.outputDevice;
    browseFolder = wxString::FromUTF8(s.browseFolder);
    recordFolder = wxString::FromUTF8(s.recordFolder);
    // Without the library there is no list to look in; the choice is kept
    // for a run where it works.
    if (!outputDeviceKey.empty() && lastStreamError == 0 && findOutputDevice(outputDeviceKey) < 0) {
        read.problems.push_back("output device \"" + outputDeviceKey + "\" (not found; now Default)");
        outputDeviceKey.clear();
    }
    settingsProblems = read.problems;
    // Written back as now in force, so the message is given only once.
    if (!settingsProblems.empty())
        saveSettings();
}

void MurkwellWindow::saveSettings()
{
    if (settingsFile.empty())
        return;
    Settings s;
    s.bitDepth = outputBitDepth;
    s.framesPerBuffer = framesPerBuffer;
    s.outputDevice = outputDeviceKey;
    s.browseFolder = std::string(browseFolder.utf8_str());
    s.recordFolder = std::string(recordFolder.utf8_str());
    std::string error;
    if (writeSettings(settingsFile, s, error) || settingsSaveFailed)
        return;
    // Said once a run: the choice still holds until the program closes.
    settingsSaveFailed = true;
    showMessage(wxString::FromUTF8("Settings could not be saved (" + error
                                   + "); the choices made hold until Obrelle closes."));
}

int MurkwellWindow::outputDeviceIndex() const
{
    return findOutputDevice(outputDeviceKey);
}

void MurkwellWindow::fillDeviceMenu()
{
    while (deviceMenu->GetMenuItemCount() > 0)
        deviceMenu->Destroy(deviceMenu->FindItemByPosition(0));
    deviceMenuKeys.clear();
    deviceMenu->AppendRadioItem(ids::outputDeviceDefault, _("Default"), wxEmptyString);
    int checked = ids::outputDeviceDefault;
    for (const OutputDevice& device : listOutputDevices()) {
        const int id = ids::outputDeviceFirst + static_cast<int>(deviceMenuKeys.size());
        if (id > ids::outputDeviceLast)
            break;
        deviceMenuKeys.push_back(device.key());
        deviceMenu->AppendRadioItem(id, wxString::FromUTF8(device.hostApiName + ": " + device.deviceName),
                                    wxEmptyString);
        if (device.key() == outputDeviceKey)
            checked = id;
    }
    deviceMenu->Check(checked, true);
}

void MurkwellWindow::onMenuOpen(wxMenuEvent& event)
{
    // The library learns of devices plugged in since only when initialised
    // again, which would close an open stream: then the list is the one read
    // last.
    if (event.GetMenu() == implosionMenu || event.GetMenu() == deviceMenu) {
        if (!stream.isOpen() && event.GetMenu() == implosionMenu)
            stream.rescanDevices();
        fillDeviceMenu();
    }
    event.Skip();
}

void MurkwellWindow::onOutputDevice(wxCommandEvent& event)
{
    const int id = event.GetId();
    const std::size_t index = static_cast<std::size_t>(id - ids::outputDeviceFirst);
    invalidateStream(id);
    discardStream();
    outputDeviceKey = id == ids::outputDeviceDefault || index >= deviceMenuKeys.size() ? std::string()
                                                                                          : deviceMenuKeys[index];
    saveSettings();
}

void MurkwellWindow::discardStream()
{
    // A stream that failed to stop is left alone.
    if (!streamRunning)
        stream.close();
}

const wxString& MurkwellWindow::lastFolder(int dialogMenuId) const
{
    return dialogMenuId == ids::record ? recordFolder : browseFolder;
}

void MurkwellWindow::rememberFolder(int dialogMenuId, const wxString& chosenFile)
{
    wxString& folder = dialogMenuId == ids::record ? recordFolder : browseFolder;
    const wxString chosen = wxFileName(chosenFile).GetPath();
    if (chosen.empty() || chosen == folder)
        return;
    folder = chosen;
    saveSettings();
}

} // namespace obrelle
