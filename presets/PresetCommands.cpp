// The preset commands of the window: reading the file at start-up, applying
// a preset, adding the current settings under a new name, removing one.
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "presets/PresetChoice.h"
#include "presets/PresetFile.h"

#include <wx/textdlg.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

namespace obrelle {

namespace {

const char* const kDefaultPreset = "Default Preset";

wxString shownName(const std::string& utf8)
{
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

// The list's popup menu, which the combo box attaches to itself; null in the
// list style of combo box, which has none.
GObject* popupMenu(wxChoice* choice)
{
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(choice->GetHandle()));
    return menus ? G_OBJECT(menus->data) : nullptr;
}

// Which entry the list showed when its popup opened, plus one (0: none).
const char* const kShownAtPopup = "obrelle-shown-at-popup";
const char* const kPicksWatched = "obrelle-picks-watched";

// A pick from the popup menu; `path` is the entry's index, as text.
void onMenuPick(GObject*, const gchar* path, gpointer data)
{
    auto* choice = static_cast<wxChoice*>(data);
    GObject* combo = G_OBJECT(choice->GetHandle());
    const int shown = GPOINTER_TO_INT(g_object_get_data(combo, kShownAtPopup)) - 1;
    char* end = nullptr;
    const long picked = std::strtol(path, &end, 10);
    // Another entry than the one shown changes the selection, and the toolkit
    // sends the event for that itself.
    if (shown < 0 || end == path || *end != '\0' || picked != shown)
        return;
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetInt(shown);
    event.SetString(choice->GetString(static_cast<unsigned>(shown)));
    event.SetEventObject(choice);
    choice->HandleWindowEvent(event);
}

void onPopupShown(GObject* combo, GParamSpec*, gpointer data)
{
    gboolean shown = FALSE;
    g_object_get(combo, "popup-shown", &shown, nullptr);
    if (!shown)
        return;
    g_object_set_data(combo, kShownAtPopup, GINT_TO_POINTER(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) + 1));
    // The menu tells its combo box about a pick through "menu-activate",
    // whether or not the pick changes anything.
    GObject* menu = popupMenu(static_cast<wxChoice*>(data));
    if (menu && !g_object_get_data(menu, kPicksWatched)
        && g_signal_lookup("menu-activate", G_OBJECT_TYPE(menu)) != 0) {
        g_signal_connect(menu, "menu-activate", G_CALLBACK(onMenuPick), data);
        g_object_set_data(menu, kPicksWatched, GINT_TO_POINTER(1));
    }
}

} // namespace

void reportEveryPresetPick(wxChoice* choice)
{
    g_signal_connect(choice->GetHandle(), "notify::popup-shown", G_CALLBACK(onPopupShown), choice);
}

void fillPresetChoice(wxChoice* choice, const wxArrayString& names)
{
    // The popup menu builds one menu item per entry and, told of entries one
    // at a time, takes time growing with the entries already there for each:
    // while the list is refilled it is detached, and then builds all at once.
    GObject* menu = popupMenu(choice);
    GtkTreeModel* model = nullptr;
    if (menu && g_object_class_find_property(G_OBJECT_GET_CLASS(menu), "model")) {
        g_object_get(menu, "model", &model, nullptr);
        g_object_set(menu, "model", nullptr, nullptr);
    }
    choice->Set(names);
    if (model) {
        g_object_set(menu, "model", model, nullptr);
        g_object_unref(model);
    }
}

void MurkwellWindow::loadPresets()
{
    PresetTable table;
    if (readPresetFile(presetFilePath(std::string(programDir.fn_str())), table)) {
        presetList = std::move(table.presets);
        presetNames.Clear();
        presetNames.reserve(table.names.size());
        for (const std::string& name : table.names)
            presetNames.Add(shownName(name));
    }
    fillPresetChoice(presetChoice, presetNames);
    applyPreset(kDefaultPreset);
}

void MurkwellWindow::savePresets()
{
    const std::string path = presetFilePath(std::string(programDir.fn_str()));
    // A new file starts, as the one that comes with the program does, with
    // the preset applied at start: the settings the controls start at.
    if (presetFileMissing(path) && std::none_of(presetList.begin(), presetList.end(),
                                                [](const Preset& p) { return p.name == kDefaultPreset; })) {
        const ControlValues v;
        Preset p;
        p.name = kDefaultPreset;
        p.start = v.start;
        p.end = v.end;
        p.grainRate = v.grainRate;
        p.grainSize = v.grainSize;
        p.bufferRate = v.bufferRate;
        p.scanRate = v.scanRate;
        p.jitter = v.jitter;
        p.ampLevel = v.ampLevel;
        presetList.insert(presetList.begin(), p);
        presetNames.Insert(kDefaultPreset, 0);
        const int selected = presetChoice->GetSelection();
        fillPresetChoice(presetChoice, presetNames);
        presetChoice->SetSelection(selected == wxNOT_FOUND ? wxNOT_FOUND : selected + 1);
    }
    std::string error;
    if (!writePresetFile(path, presetList, error))
        showMessage("File Error");
}

void MurkwellWindow::applyPreset(wxString name)
{
    const std::string wanted = name.utf8_string();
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
    const std::string bytes = name.utf8_string();
    if (isBlankPresetName(bytes)) {
        showMessage("You must enter a name to save a preset");
        return;
    }
    for (const wxString& existing : presetNames) {
        if (existing.IsSameAs(name, false)) {
            showMessage("This name is already in use.");
            return;
        }
    }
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
    fillPresetChoice(presetChoice, presetNames);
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
    const std::string bytes = selected.utf8_string();
    for (auto it = presetList.begin(); it != presetList.end(); ++it) {
        if (it->name == bytes) {
            presetList.erase(it);
            break;
        }
    }
    fillPresetChoice(presetChoice, presetNames);
    presetChoice->SetStringSelection(kDefaultPreset);
    savePresets();
}

} // namespace obrelle
