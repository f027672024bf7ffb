// The preset commands on the window: apply, add and remove, and the file they
// rewrite beside the program.
#include "tests/support/ControlLists.h"
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"

#include <wx/choice.h>
#include <wx/slider.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace obrelle {
namespace {

using testing::mainWindow;

const std::string kFile = std::string(OBRELLE_GUI_TEST_DIR) + "/presets.dat";
const std::string kHeader = "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n";

std::string slurp()
{
    return testing::fileText(kFile);
}

class Presets : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(kFile, std::ios::binary) << kStartFile;
        mainWindow().loadPresets();
    }

    const std::string kStartFile = kHeader + "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
                                   "// a comment\n"
                                   "Bright|10|90|80|30|75|20|40|60|true\r\n"
                                   "Wild|-5|250|100|3|50|50|0|50|false\r\n";

    MurkwellWindow& w = mainWindow();

    std::vector<std::string> shown() const
    {
        std::vector<std::string> names;
        for (const wxString& s : w.presetControl()->GetStrings())
            names.push_back(s.utf8_string());
        return names;
    }

    int sliderAt(int id) const { return dynamic_cast<wxSlider*>(w.FindWindow(id))->GetValue(); }

    // Reads `content` as the file the program starts with.
    void startWith(const std::string& content)
    {
        std::ofstream(kFile, std::ios::binary | std::ios::trunc) << content;
        w.loadPresets();
    }

    std::string selected() const { return w.presetControl()->GetStringSelection().utf8_string(); }

    // The user drags the Grain Size slider to `value`.
    void moveGrainSize(int value)
    {
        auto* slider = dynamic_cast<wxSlider*>(w.FindWindow(ids::grainSizeSlider));
        slider->SetValue(value);
        wxCommandEvent event(wxEVT_SLIDER, ids::grainSizeSlider);
        event.SetInt(value);
        event.SetEventObject(slider);
        slider->ProcessWindowEvent(event);
    }

    bool popupShown() const
    {
        gboolean shown = FALSE;
        g_object_get(w.presetControl()->GetHandle(), "popup-shown", &shown, nullptr);
        return shown != FALSE;
    }

    // Waits up to three seconds for `done`, letting the toolkit run.
    static bool waitFor(const std::function<bool()>& done)
    {
        return testing::pumpUntil(done, std::chrono::seconds(3));
    }

    // Opens the list with a real click on it, as the user does.
    void clickOpenTheList()
    {
        wxChoice* choice = w.presetControl();
        w.Raise();
        testing::pumpEvents(100);
        simulator.MouseMove(choice->GetScreenRect().GetPosition() + wxPoint(choice->GetSize().x / 2, choice->GetSize().y / 2));
        testing::pumpEvents(100);
        simulator.MouseClick();
        ASSERT_TRUE(waitFor([&] { return popupShown(); })) << "the list did not open";
        testing::pumpEvents(300);  // the menu takes clicks only a moment after it opened
    }

    // The popup's list of entries: a tree view, the style that stays quick
    // with many entries.
    GtkTreeView* popupList() const
    {
        AtkObject* popup = gtk_combo_box_get_popup_accessible(GTK_COMBO_BOX(w.presetControl()->GetHandle()));
        GtkWidget* widget = popup ? gtk_accessible_get_widget(GTK_ACCESSIBLE(popup)) : nullptr;
        return widget && GTK_IS_TREE_VIEW(widget) ? GTK_TREE_VIEW(widget) : nullptr;
    }

    // Moves the mouse onto the row of the open list that the control shows.
    void pointAtTheShownRow()
    {
        GtkTreeView* list = popupList();
        ASSERT_NE(list, nullptr);
        GtkTreePath* path = gtk_tree_path_new_from_indices(w.presetControl()->GetSelection(), -1);
        GdkRectangle row{};
        gtk_tree_view_get_cell_area(list, path, nullptr, &row);
        gtk_tree_path_free(path);
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_tree_view_get_bin_window(list), &x, &y);
        simulator.MouseMove(x + row.x + 20, y + row.y + row.height / 2);
        testing::pumpEvents(200);
    }

    wxUIActionSimulator simulator;
    std::string textOf(int id) const { return dynamic_cast<wxTextCtrl*>(w.FindWindow(id))->GetValue().ToStdString(); }
};

TEST_F(Presets, StartSelectsTheDefaultAndChoosingAppliesEverything)
{
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Bright", "Wild"}));
    EXPECT_EQ(w.presetControl()->GetStringSelection().ToStdString(), "Default Preset");

    w.setClipIndicator(true);
    testing::choosePreset(1);
    EXPECT_EQ(w.presetControl()->GetStringSelection().ToStdString(), "Bright");
    const ControlValues v = w.controlValues();
    EXPECT_EQ(listOf(v), std::vector<int32_t>({10, 90, 80, 30, 75, 20, 40, 60}));
    EXPECT_EQ(sliderAt(ids::grainSizeSlider), 30);
    EXPECT_EQ(sliderAt(ids::endSlider), 90);
    EXPECT_EQ(textOf(ids::bufferRateText), "75");
    EXPECT_TRUE(w.engineState().limiterOn.load());
    EXPECT_FALSE(w.engineState().clipFlag.load());
    EXPECT_EQ(w.engineState().bufferRate.load(), speedFor(75));

    // Values outside 0..100 reach the engine unchanged; the slider is held to
    // its range and the field shows the number.
    testing::choosePreset(2);
    EXPECT_EQ(w.controlValues().start, -5);
    EXPECT_EQ(w.controlValues().end, 250);
    EXPECT_EQ(sliderAt(ids::endSlider), 100);
    EXPECT_FALSE(w.engineState().limiterOn.load());
}

TEST_F(Presets, AddStoresTheCurrentSettingsUnderANewName)
{
    testing::choosePreset(1);
    w.toggleLimiter();  // off now, unlike the preset
    wxTEST_DIALOG(w.addPreset(), ExpectName("My Cloud"));
    EXPECT_EQ(shown().back(), "My Cloud");
    EXPECT_EQ(w.presetControl()->GetStringSelection().ToStdString(), "My Cloud");
    const std::string file = slurp();
    EXPECT_EQ(file.substr(0, kHeader.size()), kHeader);
    EXPECT_NE(file.find("Bright|10|90|80|30|75|20|40|60|true\r\nWild|-5|250|100|3|50|50|0|50|false\r\n"
                        "My Cloud|10|90|80|30|75|20|40|60|false\r\n"),
              std::string::npos)
        << file;
    EXPECT_NE(file.find("Default Preset|0|100|50|20|50|50|10|50|false\r\n// a comment\r\nBright|"), std::string::npos)
        << file;

    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"", "You must enter a name to save a preset"},
        {"   ", "You must enter a name to save a preset"},
        {"default preset", "This name is already in use."},
        {"MY CLOUD", "This name is already in use."},
        {"a|b", "A preset name cannot contain the character |."},
        {"//hidden", "A preset name cannot begin with //."},
    };
    for (const auto& r : refused) {
        const std::string before = slurp();
        const std::size_t count = shown().size();
        wxTEST_DIALOG(w.addPreset(), ExpectName(r.name), ExpectMessage(r.message));
        EXPECT_EQ(shown().size(), count) << r.name;
        EXPECT_EQ(slurp(), before) << r.name;
    }
    const std::string before = slurp();
    wxTEST_DIALOG(w.addPreset(), ExpectName("Cancelled", wxID_CANCEL));
    EXPECT_EQ(slurp(), before);
}

TEST_F(Presets, RemoveKeepsTheDefaultAndTheSound)
{
    const std::string before = slurp();
    wxTEST_DIALOG(w.removePreset(), ExpectMessage("You cannot delete the default preset"));
    EXPECT_EQ(slurp(), before);  // not even rewritten
    EXPECT_EQ(shown().size(), 3u);

    testing::choosePreset(1);
    w.removePreset();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Wild"}));
    EXPECT_EQ(w.presetControl()->GetStringSelection().ToStdString(), "Default Preset");
    EXPECT_EQ(w.controlValues().grainSize, 30);  // the removed preset's values stay in effect
    EXPECT_EQ(slurp(), kHeader + "Default Preset|0|100|50|20|50|50|10|50|false\r\n// a comment\r\n"
                                 "Wild|-5|250|100|3|50|50|0|50|false\r\n");
}

TEST_F(Presets, AMissingFileIsQuietAtStartAndMadeAtTheFirstSave)
{
    std::remove(kFile.c_str());
    w.loadPresets();  // no message: the lists stay as they were
    EXPECT_EQ(shown().size(), 3u);
    wxTEST_DIALOG(w.addPreset(), ExpectName("Kept"));
    EXPECT_EQ(slurp(), kHeader + "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
                                 "Bright|10|90|80|30|75|20|40|60|true\r\n"
                                 "Wild|-5|250|100|3|50|50|0|50|false\r\n"
                                 "Kept|0|100|50|20|50|50|10|50|false\r\n");

    // A list without the default gets it first, with the settings the
    // controls start at, in the new file and in the list.
    startWith(kHeader + "Bright|10|90|80|30|75|20|40|60|true\r\n");
    testing::choosePreset(0);
    std::remove(kFile.c_str());
    wxTEST_DIALOG(w.addPreset(), ExpectName("Mine"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Bright", "Mine"}));
    EXPECT_EQ(selected(), "Mine");
    EXPECT_EQ(slurp(), kHeader + "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
                                 "Bright|10|90|80|30|75|20|40|60|true\r\n"
                                 "Mine|10|90|80|30|75|20|40|60|true\r\n");
}

// Another copy of the program, started from the same file, adds a preset and
// removes one while this window is open: this window's next save keeps its
// changes, and the list shows what the file now holds.
TEST_F(Presets, ASaveKeepsWhatAnotherCopySavedAndListsIt)
{
    PresetTable theirs;
    ASSERT_TRUE(readPresetFile(kFile, theirs));
    PresetChange added;
    added.preset.name = "Theirs";
    added.preset.values.grainSize = 77;
    PresetChange removed;
    removed.remove = true;
    removed.preset.name = "Wild";
    for (const PresetChange& change : {added, removed}) {
        applyPresetChange(theirs.presets, change);
        std::string error;
        ASSERT_TRUE(savePresetChange(kFile, change, theirs.presets, theirs, error)) << error;
    }
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Bright", "Wild"})) << "not read again yet";

    wxTEST_DIALOG(w.addPreset(), ExpectName("Mine"));
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Bright", "Theirs", "Mine"}));
    EXPECT_EQ(selected(), "Mine");
    EXPECT_EQ(slurp(), kHeader + "Default Preset|0|100|50|20|50|50|10|50|false\r\n// a comment\r\n"
                                 "Bright|10|90|80|30|75|20|40|60|true\r\n"
                                 "Theirs|0|0|0|77|0|0|0|0|false\r\n"
                                 "Mine|0|100|50|20|50|50|10|50|false\r\n");
    testing::choosePreset(2);
    EXPECT_EQ(w.controlValues().grainSize, 77) << "their preset applies here";

    testing::choosePreset(1);
    w.removePreset();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Theirs", "Mine"}));
    EXPECT_EQ(selected(), "Default Preset");
}

TEST_F(Presets, NamesKeepEveryCharacter)
{
    const std::string cloud = "\xC3\xA9t\xC3\xA9 nuage \xE2\x98\x81";  // été nuage ☁
    const std::string cafe = "Caf\xC3\xA9";
    for (const std::string& name : {cloud, cafe})
        wxTEST_DIALOG(w.addPreset(), ExpectName(wxString::FromUTF8(name)));
    EXPECT_NE(slurp().find("\r\n" + cloud + "|0|100|50|20|50|50|10|50|false\r\n" + cafe + "|0|100|"), std::string::npos)
        << slurp();

    // As after a restart, with a line in Latin-1 added by hand.
    std::ofstream(kFile, std::ios::binary | std::ios::app) << "Caf\xE9 ancien|1|2|3|4|5|6|7|8|true\r\n";
    w.loadPresets();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Bright", "Wild", cloud, cafe, cafe + " ancien"}));
    testing::choosePreset(3);
    EXPECT_EQ(selected(), cloud);
    testing::choosePreset(5);
    EXPECT_EQ(selected(), cafe + " ancien");
    EXPECT_EQ(w.controlValues().ampLevel, 8);

    // Removing it saves the name in UTF-8 too.
    w.removePreset();
    EXPECT_EQ(slurp().find("\xE9"), std::string::npos);
    EXPECT_NE(slurp().find(cafe + "|"), std::string::npos);
}

// Blank lines are no presets, and what a save does not understand stays.
TEST_F(Presets, ASaveKeepsCommentsAndBlankLinesAreNoPresets)
{
    startWith("\xEF\xBB\xBF" + kHeader + "// mine\r\n\r\nDefault Preset|0|100|50|20|50|50|10|50|false\r\n"
              "\r\n   \r\n// drones below\r\nBright|10|90|80|30|75|20|40|60|true\r\n");
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Bright"}));
    testing::choosePreset(1);
    w.removePreset();
    EXPECT_EQ(slurp(), kHeader + "// mine\r\nDefault Preset|0|100|50|20|50|50|10|50|false\r\n// drones below\r\n");
    wxTEST_DIALOG(w.addPreset(), ExpectName("Again"));
    EXPECT_EQ(slurp(), kHeader + "// mine\r\nDefault Preset|0|100|50|20|50|50|10|50|false\r\n// drones below\r\n"
                                 "Again|10|90|80|30|75|20|40|60|true\r\n");
    w.loadPresets();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Again"}));

    // The file keeps its permissions.
    ASSERT_EQ(chmod(kFile.c_str(), 0640), 0);
    wxTEST_DIALOG(w.addPreset(), ExpectName("Once more"));
    struct stat info {};
    ASSERT_EQ(stat(kFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// Through the real list: a click opens it, and the entry it shows is picked
// with the keyboard or with a click on its row.
TEST_F(Presets, PickingTheEntryTheListShowsAppliesIt)
{
    const struct {
        const char* how;
        std::function<void()> pick;
    } ways[] = {
        {"Return", [&] { simulator.Char(WXK_RETURN); }},
        {"space", [&] { simulator.Char(WXK_SPACE); }},
        {"click", [&] {
             pointAtTheShownRow();
             simulator.MouseClick();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        startWith(kStartFile);
        // After a removal the list shows the default, with the removed
        // preset's values still in effect.
        testing::choosePreset(1);
        w.removePreset();
        ASSERT_EQ(selected(), "Default Preset");
        ASSERT_EQ(w.controlValues().grainSize, 30);
        ASSERT_NO_FATAL_FAILURE(clickOpenTheList());
        way.pick();
        EXPECT_TRUE(waitFor([&] { return !popupShown(); }));
        EXPECT_EQ(w.controlValues().grainSize, 20);
        EXPECT_EQ(w.controlValues().start, 0);
        EXPECT_EQ(sliderAt(ids::grainSizeSlider), 20);
        EXPECT_FALSE(w.engineState().limiterOn.load());
        EXPECT_EQ(selected(), "Default Preset");

        // The same after moving a slider away from the preset shown.
        moveGrainSize(77);
        ASSERT_EQ(w.controlValues().grainSize, 77);
        ASSERT_NO_FATAL_FAILURE(clickOpenTheList());
        way.pick();
        EXPECT_TRUE(waitFor([&] { return !popupShown(); }));
        EXPECT_EQ(w.controlValues().grainSize, 20);
        EXPECT_EQ(selected(), "Default Preset");
    }

    // Closing the list without a pick, by Escape or by a click on the
    // control, changes nothing.
    startWith(kStartFile);
    moveGrainSize(66);
    ASSERT_NO_FATAL_FAILURE(clickOpenTheList());
    simulator.Char(WXK_ESCAPE);
    EXPECT_TRUE(waitFor([&] { return !popupShown(); }));
    ASSERT_NO_FATAL_FAILURE(clickOpenTheList());
    simulator.MouseMove(w.presetControl()->GetScreenRect().GetPosition() + wxPoint(20, 10));
    testing::pumpEvents(100);
    simulator.MouseClick();
    EXPECT_TRUE(waitFor([&] { return !popupShown(); }));
    testing::pumpEvents(100);
    EXPECT_EQ(w.controlValues().grainSize, 66);
    EXPECT_EQ(selected(), "Default Preset");

    // Another entry, picked with the keyboard, applies as ever.
    ASSERT_NO_FATAL_FAILURE(clickOpenTheList());
    simulator.Char(WXK_DOWN);
    testing::pumpEvents(100);
    simulator.Char(WXK_RETURN);
    EXPECT_TRUE(waitFor([&] { return !popupShown(); }));
    EXPECT_EQ(selected(), "Bright");
    EXPECT_EQ(w.controlValues().grainSize, 30);
    EXPECT_TRUE(w.engineState().limiterOn.load());
}

// A list of ten thousand entries, far taller than the screen, opens as a
// scrolled list that offers every entry.
TEST_F(Presets, ALongListOpensAndOffersEveryEntry)
{
    std::string content = kHeader + "Default Preset|0|100|50|20|50|50|10|50|false\r\n";
    for (int i = 1; i < 10000; ++i)
        content += "P" + std::to_string(i) + "|" + std::to_string(i % 100) + "|100|50|20|50|50|10|50|false\r\n";
    startWith(content);
    ASSERT_EQ(w.presetControl()->GetCount(), 10000u);
    EXPECT_EQ(selected(), "Default Preset");

    // Picking the last entry with the keyboard reaches it and applies it.
    ASSERT_NO_FATAL_FAILURE(clickOpenTheList());
    ASSERT_NE(popupList(), nullptr);
    EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(popupList()), nullptr), 10000);
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_geometry(gtk_widget_get_window(gtk_widget_get_toplevel(GTK_WIDGET(popupList()))), &x, &y, &width,
                            &height);
    EXPECT_LE(height, 1024) << "the popup is not limited to the screen";
    simulator.Char(WXK_END);
    testing::pumpEvents(100);
    simulator.Char(WXK_RETURN);
    EXPECT_TRUE(waitFor([&] { return !popupShown(); }));
    EXPECT_EQ(selected(), "P9999");
    EXPECT_EQ(w.controlValues().start, 99);
}

} // namespace
} // namespace obrelle
