// The preset commands on the window: apply, add and remove, and the file they
// rewrite beside the program.
#include "GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"

#include <wx/choice.h>
#include <wx/slider.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace obrelle {
namespace {

using testing::mainWindow;

const std::string kFile = std::string(OBRELLE_GUI_TEST_DIR) + "/presets.dat";
// Every rewrite of the file must begin with this exact header, CRLF included; the tests compare
// the file's first bytes with it.
const std::string kHeader = "//Name|Start|End|GrainRate|GrainSize|BufferRate|ScanRate|Jitter|AmpLevel|Limiter\r\n";

std::string slurp()
{
    return testing::fileText(kFile);
}

class Presets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Binary mode keeps the CRLF and LF endings exactly as written, and the bare LF comment
        // line shows whether a rewrite keeps comments. The "Wild" record holds values outside
        // 0..100.
        std::ofstream(kFile, std::ios::binary) << kHeader << "Default Preset|0|100|50|20|50|50|10|50|false\r\n"
                                               << "// a comment\n"
                                               << "Bright|10|90|80|30|75|20|40|60|true\r\n"
                                               << "Wild|-5|250|100|3|50|50|0|50|false\r\n";
        // The window is shared across tests, so each test reloads the presets to start from these
        // three.
        mainWindow().loadPresets();
    }

    // The same window for every test: whatever one test changes carries into the next unless SetUp
    // resets it.
    MurkwellWindow& w = mainWindow();

    std::vector<std::string> shown() const
    {
        std::vector<std::string> names;
        for (const wxString& s : w.presetControl()->GetStrings())
            names.push_back(s.ToStdString());
        return names;
    }

    // Assumes that `id` names a wxSlider in the window.
    int sliderAt(int id) const { return dynamic_cast<wxSlider*>(w.FindWindow(id))->GetValue(); }
    std::string textOf(int id) const { return dynamic_cast<wxTextCtrl*>(w.FindWindow(id))->GetValue().ToStdString(); }
};

TEST_F(Presets, StartSelectsTheDefaultAndChoosingAppliesEverything)
{
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Bright", "Wild"}));
    EXPECT_EQ(w.presetControl()->GetStringSelection().ToStdString(), "Default Preset");

    // Set before choosing a preset, so the check below shows that choosing clears the clip flag.
    w.setClipIndicator(true);
    testing::choosePreset(1);
    EXPECT_EQ(w.presetControl()->GetStringSelection().ToStdString(), "Bright");
    const ControlValues v = w.controlValues();
    // These values are the "Bright" record's fields in header order: 10, 90, 80, 30, 75, 20, 40,
    // 60.
    EXPECT_EQ(std::vector<int32_t>({v.start, v.end, v.grainRate, v.grainSize, v.bufferRate, v.scanRate, v.jitter,
                                    v.ampLevel}),
              std::vector<int32_t>({10, 90, 80, 30, 75, 20, 40, 60}));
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
    // A preset end of 250 goes to the engine unchanged, but the slider shows its maximum of 100.
    EXPECT_EQ(sliderAt(ids::endSlider), 100);
    EXPECT_FALSE(w.engineState().limiterOn.load());
}

TEST_F(Presets, AddStoresTheCurrentSettingsUnderANewName)
{
    testing::choosePreset(1);
    // "Bright" stores true, so a saved line ending in false shows that Add stores the current
    // settings, not the chosen preset's.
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
    // A rewrite drops comment lines.
    EXPECT_EQ(file.find("// a comment"), std::string::npos);

    // Spaces only is a name like any other.
    wxTEST_DIALOG(w.addPreset(), ExpectName("   "));
    EXPECT_EQ(shown().back(), "   ");

    // The refused names are: an empty name; a name that differs from an existing one only in case,
    // in both directions; a name holding the field separator; and a name starting with the comment
    // marker.
    const struct {
        const char* name;
        const char* message;
    } refused[] = {
        {"", "You must enter a name to save a preset"},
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
        // A refusal leaves both the list and the file unchanged.
        EXPECT_EQ(slurp(), before) << r.name;
    }
    const std::string before = slurp();
    wxTEST_DIALOG(w.addPreset(), ExpectName("Cancelled", wxID_CANCEL));
    EXPECT_EQ(slurp(), before);
}

TEST_F(Presets, RemoveKeepsTheDefaultAndTheSound)
{
    const std::string before = slurp();
    // The default preset is selected at start, so Remove refuses it.
    wxTEST_DIALOG(w.removePreset(), ExpectMessage("You cannot delete the default preset"));
    EXPECT_EQ(slurp(), before);  // not even rewritten
    EXPECT_EQ(shown().size(), 3u);

    testing::choosePreset(1);
    // Removing a non-default preset shows no dialog. The selection falls back to the default, but
    // the removed preset's values stay in effect.
    w.removePreset();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Default Preset", "Wild"}));
    EXPECT_EQ(w.presetControl()->GetStringSelection().ToStdString(), "Default Preset");
    EXPECT_EQ(w.controlValues().grainSize, 30);  // the removed preset's values stay in effect
    // The remaining records keep their order under the rewritten header, and the comment line is
    // gone.
    EXPECT_EQ(slurp(), kHeader + "Default Preset|0|100|50|20|50|50|10|50|false\r\nWild|-5|250|100|3|50|50|0|50|false\r\n");
}

TEST_F(Presets, MissingFileIsQuietAtStartAndAFileErrorAtSave)
{
    std::remove(kFile.c_str());
    // A missing file gives no message and keeps the three names loaded by SetUp.
    w.loadPresets();  // no message: the lists stay as they were
    EXPECT_EQ(shown().size(), 3u);
    wxTEST_DIALOG(w.addPreset(), ExpectName("Lost"), ExpectMessage("File Error"));
    EXPECT_EQ(shown().back(), "Lost");  // kept in memory until the program ends
    // Reading a file that does not exist gives an empty string here.
    EXPECT_EQ(slurp(), "");             // and no file was created
}

} // namespace
} // namespace obrelle
