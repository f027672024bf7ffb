// The program as installed: run by an ordinary user from a folder that user
// cannot write (see run-installed). Skipped anywhere else.
#include "GuiSupport.h"

#include "app/MurkwellWindow.h"

#include "../SoundFiles.h"
#include "../TempDir.h"

#include <wx/choice.h>

#include <filesystem>

#include <unistd.h>

namespace obrelle {
namespace {

using testing::mainWindow;

class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Any value of the variable, even an empty one, lets the tests run; only an unset variable
        // skips them, and a skip in SetUp keeps the test body from running.
        if (!std::getenv("OBRELLE_TEST_INSTALLED"))
            GTEST_SKIP() << "runs through tests/gui/run-installed";
    }
};

TEST_F(Installed, PresetChangesInAReadOnlyFolderSayFileErrorAndLoseNothing)
{
    MurkwellWindow& w = mainWindow();
    const std::string folder = w.programDirectory().ToStdString();
    // access returns 0 when the folder is writable, so this stops the test unless the current user
    // really cannot write it.
    ASSERT_NE(access(folder.c_str(), W_OK), 0) << folder << " must not be writable here";
    const std::string file = folder + "/presets.dat";
    const std::string before = testing::fileText(file);
    // The shipped file must hold at least the default preset, so that every later comparison with
    // `before` compares real content.
    ASSERT_NE(before.find("Default Preset|"), std::string::npos);
    const unsigned shipped = w.presetControl()->GetCount();
    // Needs more than one preset so that index 1, chosen below, is a shipped preset other than the
    // default.
    ASSERT_GT(shipped, 1u);

    // The add is refused at the file, yet the new name still joins the list.
    wxTEST_DIALOG(w.addPreset(), ExpectName("Mine"), ExpectMessage("File Error"));
    EXPECT_EQ(w.presetControl()->GetCount(), shipped + 1);  // usable until the program ends
    EXPECT_EQ(testing::fileText(file), before);

    w.presetControl()->SetSelection(1);
    // Removing the preset at index 1 after adding "Mine" brings the count back to the shipped
    // number, while the file stays untouched.
    wxTEST_DIALOG(w.removePreset(), ExpectMessage("File Error"));
    EXPECT_EQ(w.presetControl()->GetCount(), shipped);
    EXPECT_EQ(testing::fileText(file), before);

    // Nothing was left behind in the folder either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

TEST_F(Installed, ASoundWithoutReadPermissionIsRefused)
{
    testing::TempDir dir;
    const std::string path = dir.file("private.wav");
    ASSERT_TRUE(testing::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{1, 2}));
    // Leaves the owner only write permission, so the file cannot be read.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write);
    MurkwellWindow& w = mainWindow();
    // An unreadable file is reported with the same message as an unsupported format.
    wxTEST_DIALOG(w.loadSourceSound(path), ExpectMessage("Error opening file. Unsupported file format?"));
    EXPECT_FALSE(w.isStreamRunning());
    // Nothing was loaded, so the engine has no 16-bit samples.
    EXPECT_EQ(w.engineState().samples16, nullptr);
}

} // namespace
} // namespace obrelle
