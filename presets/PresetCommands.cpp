// The preset commands of the window: reading the file at start-up, applying
// a preset, adding the current settings under a new name, removing one.
#include "app/Messages.h"
#include "app/MurkwellWindow.h"
#include "presets/PresetChoice.h"
#include "presets/PresetFile.h"
#include "presets/PresetLocation.h"

#include <wx/textdlg.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

namespace obrelle {

namespace {

const char* const kDefaultPreset = "Default Preset";

// A preset holding the eight values and the limiter under `name` (UTF-8).
Preset presetOf(const std::string& name, const ControlValues& v, bool limiter)
{
    Preset p;
    p.name = name;
    p.values = v;
    p.limiter = limiter;
    return p;
}

wxString shownName(const std::string& utf8)
{
    return wxString::FromUTF8(utf8.data(), utf8.size());
}

// The toolkit side of the preset list: a GTK combo box.
//
// Its popup is a plain list (a tree view), not the usual menu: the menu's
// items look each other up in a list of all of them whenever one is measured
// or changed, so filling and sizing the control take time growing with the
// square of the entries (half a minute at 8,000), while the list's rows cost
// the same however many there are.
//
// The combo box tells of a pick only when it changes the selection. To apply
// the entry the list already shows when the user picks it again, the popup's
// input is watched: the event that closes the popup says whether a row was
// picked (a click on it, or Return or space on the selected one) or not
// (Escape, a click elsewhere). The menu, should a style bring it back, tells
// of every pick itself.

const char* const kListStyle = "combobox { -GtkComboBox-appears-as-list: true; }";
const char* const kShownAtPopup = "obrelle-shown-at-popup"; // the entry shown when the popup opened, plus one
const char* const kPickedInList = "obrelle-picked-in-list"; // the row the latest input picks, plus one
const char* const kWatched = "obrelle-watched";

GObject* comboOf(wxChoice* choice)
{
    return G_OBJECT(choice->GetHandle());
}

int storedIndex(GObject* object, const char* key)
{
    return GPOINTER_TO_INT(g_object_get_data(object, key)) - 1;
}

void storeIndex(GObject* object, const char* key, int index)
{
    g_object_set_data(object, key, GINT_TO_POINTER(index + 1));
}

// Sends the selection event for the entry shown, as the toolkit does for a
// pick that changes it.
void reportRepeatedPick(wxChoice* choice, int index)
{
    if (index < 0 || static_cast<unsigned>(index) >= choice->GetCount())
        return;
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetInt(index);
    event.SetString(choice->GetString(static_cast<unsigned>(index)));
    event.SetEventObject(choice);
    choice->HandleWindowEvent(event);
}

int rowIndex(GtkTreePath* path)
{
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return index;
}

// Every input to the popup list, before the combo box handles it: which row,
// if any, it picks.
gboolean onListInput(GtkWidget* list, GdkEvent* event, gpointer data)
{
    auto* view = GTK_TREE_VIEW(list);
    int picked = -1;
    if (event->type == GDK_BUTTON_RELEASE && event->button.window == gtk_tree_view_get_bin_window(view)) {
        GtkTreePath* path = nullptr;
        if (gtk_tree_view_get_path_at_pos(view, static_cast<gint>(event->button.x), static_cast<gint>(event->button.y),
                                          &path, nullptr, nullptr, nullptr))
            picked = rowIndex(path);
    } else if (event->type == GDK_KEY_PRESS) {
        const guint key = event->key.keyval;
        GtkTreeModel* model = nullptr;
        GtkTreeIter row;
        if ((key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter || key == GDK_KEY_space
             || key == GDK_KEY_KP_Space)
            && gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &row))
            picked = rowIndex(gtk_tree_model_get_path(model, &row));
    }
    storeIndex(comboOf(static_cast<wxChoice*>(data)), kPickedInList, picked);
    return FALSE;
}

// A pick from the popup menu; `path` is the entry's index, as text. Another
// entry than the one shown changes the selection, and the toolkit reports it.
void onMenuPick(GObject*, const gchar* path, gpointer data)
{
    auto* choice = static_cast<wxChoice*>(data);
    char* end = nullptr;
    const long picked = std::strtol(path, &end, 10);
    if (end != path && *end == '\0' && picked == storedIndex(comboOf(choice), kShownAtPopup))
        reportRepeatedPick(choice, static_cast<int>(picked));
}

// The popup menu of the combo box, if it has one (in the menu style).
GObject* popupMenu(wxChoice* choice)
{
    GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(choice->GetHandle()));
    GObject* menu = menus ? G_OBJECT(menus->data) : nullptr;
    return menu && g_object_class_find_property(G_OBJECT_GET_CLASS(menu), "model") ? menu : nullptr;
}

void setMenuModel(wxChoice* choice, GtkTreeModel* model)
{
    if (GObject* menu = popupMenu(choice))
        g_object_set(menu, "model", model, nullptr);
}

void watchOnce(GObject* object, const char* signal, GCallback handler, gpointer data)
{
    guint id = 0;
    GQuark detail = 0;
    if (!g_object_get_data(object, kWatched) && g_signal_parse_name(signal, G_OBJECT_TYPE(object), &id, &detail, TRUE)) {
        g_signal_connect(object, signal, handler, data);
        g_object_set_data(object, kWatched, GINT_TO_POINTER(1));
    }
}

// The popup's tree view in the list style, or its menu in the other.
GtkWidget* popupWidget(GObject* combo)
{
    AtkObject* popup = gtk_combo_box_get_popup_accessible(GTK_COMBO_BOX(combo));
    return popup && GTK_IS_ACCESSIBLE(popup) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(popup)) : nullptr;
}

// The popup list takes its height from its rows. Rows not yet measured count
// as small, so at its first popup the combo box would think a long list fits
// the screen, and find it, once measured, taller than a native window can be
// (past some thousands of entries), which the display refuses. Every row is
// one line of text: with rows of one fixed height, measured once the list is
// made, its full height is known from the start and the combo box scrolls a
// list taller than the screen.
void onStyleKnown(GtkWidget* box, gpointer data)
{
    GtkWidget* popup = popupWidget(G_OBJECT(box));
    if (!popup || !GTK_IS_TREE_VIEW(popup) || gtk_tree_view_get_fixed_height_mode(GTK_TREE_VIEW(popup)))
        return;
    auto* list = GTK_TREE_VIEW(popup);
    for (guint i = 0; i < gtk_tree_view_get_n_columns(list); ++i) {
        GtkTreeViewColumn* column = gtk_tree_view_get_column(list, static_cast<gint>(i));
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, static_cast<wxChoice*>(data)->GetSize().x);
    }
    gtk_tree_view_set_fixed_height_mode(list, TRUE);
    gtk_widget_realize(popup);
    gint minimum = 0, natural = 0;
    gtk_widget_get_preferred_height(popup, &minimum, &natural);
}

void onPopupShown(GObject* combo, GParamSpec*, gpointer data)
{
    auto* choice = static_cast<wxChoice*>(data);
    gboolean shown = FALSE;
    g_object_get(combo, "popup-shown", &shown, nullptr);
    if (shown) {
        storeIndex(combo, kShownAtPopup, gtk_combo_box_get_active(GTK_COMBO_BOX(combo)));
        storeIndex(combo, kPickedInList, -1);
        // The popup exists once the style is known, so it is watched from here.
        GtkWidget* widget = popupWidget(combo);
        if (widget && GTK_IS_TREE_VIEW(widget))
            watchOnce(G_OBJECT(widget), "event", G_CALLBACK(onListInput), data);
        else if (widget && GTK_IS_MENU(widget)) {
            // The list style did not take (a user's style sheet can say
            // otherwise): the menu gets its entries after all.
            setMenuModel(choice, gtk_combo_box_get_model(GTK_COMBO_BOX(combo)));
            watchOnce(G_OBJECT(widget), "menu-activate", G_CALLBACK(onMenuPick), data);
        }
        return;
    }
    // Closed by the input just seen. A pick of another row has changed the
    // selection and been reported already.
    const int picked = storedIndex(combo, kPickedInList);
    storeIndex(combo, kPickedInList, -1);
    if (picked >= 0 && picked == storedIndex(combo, kShownAtPopup)
        && picked == gtk_combo_box_get_active(GTK_COMBO_BOX(combo)))
        reportRepeatedPick(choice, picked);
}

} // namespace

void setUpPresetChoice(wxChoice* choice)
{
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, kListStyle, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(choice->GetHandle())),
                                   GTK_STYLE_PROVIDER(style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);
    // The menu the combo box starts with, until the style above takes effect
    // when the window first shows, would make an item for every entry filled
    // in meanwhile, looking each up among all the others. It is given no
    // entries: the list style replaces it unseen.
    setMenuModel(choice, nullptr);
    // The shown entry is measured alone, not every entry to find the widest:
    // the control has a width of its own, and long names are cut anyway.
    GtkWidget* shown = gtk_bin_get_child(GTK_BIN(choice->GetHandle()));
    if (shown && GTK_IS_CELL_VIEW(shown))
        gtk_cell_view_set_fit_model(GTK_CELL_VIEW(shown), FALSE);
    g_signal_connect(choice->GetHandle(), "notify::popup-shown", G_CALLBACK(onPopupShown), choice);
    g_signal_connect_after(choice->GetHandle(), "style-updated", G_CALLBACK(onStyleKnown), choice);
}

void MurkwellWindow::loadPresets()
{
    // A program folder this user cannot write, or one a package owns, keeps
    // the user's presets in their data folder, starting from the shipped ones.
    const PresetLocation location = presetLocation(std::string(programDir.fn_str()));
    std::string ignored;
    seedPresetFile(location, ignored);
    PresetTable table;
    const std::string path = presetFileToRead(location);
    std::string reason;
    if (readPresetFile(path, table, &reason)) {
        presetList = std::move(table.presets);
        presetNames.Clear();
        presetNames.reserve(table.names.size());
        for (const std::string& name : table.names)
            presetNames.Add(shownName(name));
    }
    presetChoice->Set(presetNames);
    applyPreset(kDefaultPreset);
    // A missing file is quiet; one that is there but cannot be read (no
    // permission, a folder or a named pipe in its place) is said once.
    if (!reason.empty())
        showMessage(wxString::Format(_("The presets file %s could not be read (%s); no presets are listed."),
                                     wxString::FromUTF8(path), wxString::FromUTF8(reason)));
}

void MurkwellWindow::savePresets(const PresetChange& change)
{
    const PresetLocation location = presetLocation(std::string(programDir.fn_str()));
    std::string error;
    seedPresetFile(location, error);  // a failure shows as the write's own
    const std::string& path = location.file;
    // A new file starts, as the one that comes with the program does, with
    // the preset applied at start: the settings the controls start at.
    if (presetFileMissing(path) && std::none_of(presetList.begin(), presetList.end(),
                                                [](const Preset& p) { return p.name == kDefaultPreset; })) {
        presetList.insert(presetList.begin(), presetOf(kDefaultPreset, ControlValues{}, false));
        presetNames.Insert(kDefaultPreset, 0);
        const int selected = presetChoice->GetSelection();
        presetChoice->Set(presetNames);
        presetChoice->SetSelection(selected == wxNOT_FOUND ? wxNOT_FOUND : selected + 1);
    }
    // The change goes into the file as it is now: presets another copy of
    // the program saved meanwhile stay, and are listed here from now on.
    PresetTable saved;
    if (!savePresetChange(path, change, presetList, saved, error)) {
        showMessage("File Error");
        return;
    }
    if (saved.names.size() == presetList.size() && saved.presets == presetList)
        return;
    const wxString selected = presetChoice->GetStringSelection();
    presetList = std::move(saved.presets);
    presetNames.Clear();
    presetNames.reserve(saved.names.size());
    for (const std::string& name : saved.names)
        presetNames.Add(shownName(name));
    presetChoice->Set(presetNames);
    presetChoice->SetStringSelection(selected);
}

void MurkwellWindow::applyPreset(wxString name)
{
    const std::string wanted = name.utf8_string();
    for (const Preset& p : presetList) {
        if (p.name != wanted)
            continue;
        setControlValues(p.values);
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
    PresetChange change;
    change.preset = presetOf(bytes, controlValues(), engine.limiterOn.load(std::memory_order_relaxed));
    presetNames.Add(name);
    presetList.push_back(change.preset);
    presetChoice->Set(presetNames);
    presetChoice->SetStringSelection(name);
    savePresets(change);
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
    presetChoice->Set(presetNames);
    presetChoice->SetStringSelection(kDefaultPreset);
    PresetChange change;
    change.remove = true;
    change.preset.name = bytes;
    savePresets(change);
}

} // namespace obrelle
