// The output device submenu and the settings kept between runs: what is read
// at start, what is written when a setting changes.
#include "app/Ids.h"
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "app/OscWiring.h"

#include "engine/stream/AudioDevices.h"

#include <wx/filename.h>

namespace obrelle {

void MurkwellWindow::restoreSettings()
{
    settingsFile = settingsPath();
    if (settingsFile.empty())
        return;
    const SettingsRead read = readSettings(settingsFile);
    const Settings& s = read.settings;
    settingsSaved = s;
    soundOutput.setSettings({s.bitDepth, s.framesPerBuffer, s.outputDevice});
    browseFolder = wxString::FromUTF8(s.browseFolder);
    recordFolder = wxString::FromUTF8(s.recordFolder);
    inputDeviceKey = s.inputDevice;
    liveBufferSeconds = s.liveBufferSeconds;
    wxString note;
    if (!read.unreadable.empty()) {
        // Never written over at start: the user changed nothing, and the
        // file may only be out of reach for now.
        const wxString file = wxString::FromUTF8(settingsFile);
        const wxString reason = wxString::FromUTF8(read.unreadable);
        note = read.notAFile
                   ? wxString::Format(_("The settings file %s could not be read (%s); Obrelle starts with the "
                                        "default settings and cannot save settings there."),
                                      file, reason)
                   : wxString::Format(_("The settings file %s could not be read (%s); Obrelle starts with the "
                                        "default settings and will replace that file when you change a setting."),
                                      file, reason);
    } else if (!read.problems.empty()) {
        note = _("Some saved settings could not be used and were reset to their defaults:");
        for (const std::string& problem : read.problems)
            note += "\n" + wxString::FromUTF8(problem);
        // Written back as now in force, so the message is given only once.
        saveSettings(kAllSettings);
    }
    // A device not plugged in yet stays chosen: the stream opens on the
    // default device (outputDeviceIndex gives -1) until it is back. Without
    // the library there is no list to look in.
    const std::string& deviceKey = outputDeviceSetting();
    if (!deviceKey.empty() && soundOutput.lastError() == 0 && findOutputDevice(deviceKey) < 0) {
        if (!note.empty())
            note += "\n\n";
        note += wxString::Format(_("The output device \"%s\" is not there now; Obrelle plays on the default "
                                   "device until it is back, and keeps it chosen."),
                                 wxString::FromUTF8(deviceKey));
    }
    settingsNote = note;
}

void MurkwellWindow::saveSettings(unsigned alsoWrite)
{
    if (settingsFile.empty())
        return;
    Settings s;
    s.bitDepth = outputBitDepthSetting();
    s.framesPerBuffer = framesPerBufferSetting();
    s.outputDevice = outputDeviceSetting();
    s.browseFolder = std::string(browseFolder.utf8_str());
    s.recordFolder = std::string(recordFolder.utf8_str());
    s.inputDevice = inputDeviceKey;
    s.liveBufferSeconds = liveBufferSeconds;
    s.oscOn = oscWiring ? oscWiring->enabledSetting() : settingsSaved.oscOn;
    s.oscPort = oscWiring ? oscWiring->portSetting() : settingsSaved.oscPort;
    s.oscAddress = settingsSaved.oscAddress;
    s.oscSenders = settingsSaved.oscSenders;
    // Only what this copy changed goes into the file: another copy of the
    // program may have saved other settings meanwhile.
    const unsigned keys = changedSettings(settingsSaved, s) | alsoWrite;
    if (keys == 0)
        return;
    std::string error;
    if (saveSettingsChange(settingsFile, s, keys, error)) {
        settingsSaved = withSettings(settingsSaved, s, keys);
        return;
    }
    if (settingsSaveFailed)
        return;
    // Said once a run: the choice still holds until the program closes.
    settingsSaveFailed = true;
    showMessage(wxString::FromUTF8("Settings could not be saved (" + error
                                   + "); the choices made hold until Obrelle closes."));
}

namespace {

// Fills a device submenu: "Default" (id `defaultId`), then the devices, from
// `firstId` on up to `lastId`, their keys in `keys` by id; the one whose key
// is `chosen` checked, else Default.
void fillDevices(wxMenu* menu, int defaultId, int firstId, int lastId, const std::vector<OutputDevice>& devices,
                 const std::string& chosen, std::vector<std::string>& keys)
{
    while (menu->GetMenuItemCount() > 0)
        menu->Destroy(menu->FindItemByPosition(0));
    keys.clear();
    menu->AppendRadioItem(defaultId, _("Default"), wxEmptyString);
    int checked = defaultId;
    for (const OutputDevice& device : devices) {
        const int id = firstId + static_cast<int>(keys.size());
        if (id > lastId)
            break;
        keys.push_back(device.key());
        menu->AppendRadioItem(id, wxString::FromUTF8(device.hostApiName + ": " + device.deviceName), wxEmptyString);
        if (device.key() == chosen)
            checked = id;
    }
    menu->Check(checked, true);
}

} // namespace

void MurkwellWindow::fillDeviceMenu()
{
    fillDevices(deviceMenu, ids::outputDeviceDefault, ids::outputDeviceFirst, ids::outputDeviceLast,
                listOutputDevices(), outputDeviceSetting(), deviceMenuKeys);
}

void MurkwellWindow::fillInputMenu()
{
    fillDevices(inputMenu, ids::inputDeviceDefault, ids::inputDeviceFirst, ids::inputDeviceLast, listInputDevices(),
                inputDeviceKey, inputMenuKeys);
}

void MurkwellWindow::onMenuOpen(wxMenuEvent& event)
{
    // The library learns of devices plugged in since only when initialised
    // again, which would close an open stream: then the list is the one read
    // last.
    if (event.GetMenu() == implosionMenu || event.GetMenu() == deviceMenu || event.GetMenu() == inputMenu) {
        if (event.GetMenu() == implosionMenu)
            soundOutput.rescanDevices();
        fillDeviceMenu();
        fillInputMenu();
    }
    showLiveState();
    event.Skip();
}

void MurkwellWindow::onOutputDevice(wxCommandEvent& event)
{
    const int id = event.GetId();
    const std::size_t index = static_cast<std::size_t>(id - ids::outputDeviceFirst);
    invalidateStream(id);
    discardStream();
    OutputSettings settings = soundOutput.settings();
    settings.deviceKey = id == ids::outputDeviceDefault || index >= deviceMenuKeys.size() ? std::string()
                                                                                           : deviceMenuKeys[index];
    soundOutput.setSettings(settings);
    saveSettings();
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
