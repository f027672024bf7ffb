// The preset commands of the window: reading the file at start-up, applying
// a preset, adding the current settings under a new name, removing one.
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "presets/PresetFile.h"

#include <wx/textdlg.h>

namespace obrelle {

namespace {

const char* const kDefaultPreset = "Default Preset";

} // namespace

void MurkwellWindow::loadPresets()
{
    PresetTable table;
    if (readPresetFile(presetFilePath(std::string(programDir.fn_str())), table)) {
        presetList = std::move(table.presets);
        presetNames.Clear();
        for (const std::string& name : table.names)
            presetNames.Add(wxString::From8BitData(name.data(), name.size()));
    }
    presetChoice->Set(presetNames);
    applyPreset(kDefaultPreset);
}

void MurkwellWindow::savePresets()
{
    std::string error;
    if (!writePresetFile(presetFilePath(std::string(programDir.fn_str())), presetList, error))
        showMessage("File Error");
}

void MurkwellWindow::applyPreset(wxString name)
{
    const std::string wanted(name.To8BitData().data(), name.To8BitData().length());
    for (const Preset& p : presetList) {
        if (p.name != wanted)
            continue;
        ControlValues v;
        v.start = p.start;
        v.end = p.end;
        v.grainRate = p.grainRate;
        v.grainSize = p.grainSize;
        v.bufferRate = p.bufferRate;
        v.scanRate = p.scanRate;
        v.jitter = p.jitter;
        v.ampLevel = p.ampLevel;
        setControlValues(v);
        setClipIndicator(false);
        setLimiterIndicator(p.limiter);
    }
    presetChoice->SetStringSelection(name);
}

void MurkwellWindow::onPresetChosen(wxCommandEvent& event)
{
    const int index = event.GetInt();
    if (index >= 0 && static_cast<std::size_t>(index) < presetNames.size())
        applyPreset(presetNames[static_cast<std::size_t>(index)]);
}

void MurkwellWindow::addPreset()
{
    wxTextEntryDialog dialog(this, _("Please enter a name for this preset:"), _("Preset Name"), wxEmptyString,
                             wxOK | wxCANCEL);
    if (dialog.ShowModal() != wxID_OK)
        return;
    const wxString name = dialog.GetValue();
    if (name.empty()) {
        showMessage("You must enter a name to save a preset");
        return;
    }
    for (const wxString& existing : presetNames) {
        if (existing.IsSameAs(name, false)) {
            showMessage("This name is already in use.");
            return;
        }
    }
    const std::string bytes(name.To8BitData().data(), name.To8BitData().length());
    // A "|" would split the name into fields, and a leading "//" would make
    // the line a comment: either way the preset would not come back.
    const std::string problem = presetNameProblem(bytes);
    if (!problem.empty()) {
        showMessage(problem);
        return;
    }
    presetNames.Add(name);
    const ControlValues v = controlValues();
    Preset p;
    p.name = bytes;
    p.start = v.start;
    p.end = v.end;
    p.grainRate = v.grainRate;
    p.grainSize = v.grainSize;
    p.bufferRate = v.bufferRate;
    p.scanRate = v.scanRate;
    p.jitter = v.jitter;
    p.ampLevel = v.ampLevel;
    p.limiter = engine.limiterOn.load(std::memory_order_relaxed);
    presetList.push_back(p);
    presetChoice->Set(presetNames);
    presetChoice->SetStringSelection(name);
    savePresets();
}

void MurkwellWindow::removePreset()
{
    const wxString selected = presetChoice->GetStringSelection();
    if (selected == kDefaultPreset) {
        showMessage("You cannot delete the default preset");
        return;
    }
    const int index = presetNames.Index(selected, true);
    if (index != wxNOT_FOUND)
        presetNames.RemoveAt(static_cast<std::size_t>(index));
    const std::string bytes(selected.To8BitData().data(), selected.To8BitData().length());
    for (auto it = presetList.begin(); it != presetList.end(); ++it) {
        if (it->name == bytes) {
            presetList.erase(it);
            break;
        }
    }
    presetChoice->Set(presetNames);
    presetChoice->SetStringSelection(kDefaultPreset);
    savePresets();
}

} // namespace obrelle
