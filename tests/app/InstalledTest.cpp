// The program as installed: run by an ordinary user from a folder that user
// cannot write (see run-installed). Skipped anywhere else.
#include "tests/support/GuiSupport.h"

#include "app/MurkwellApp.h"
#include "app/MurkwellWindow.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/choice.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace obrelle {
namespace {

using testing::mainWindow;

class Installed : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("OBRELLE_TEST_INSTALLED"))
            GTEST_SKIP() << "runs through tests/support/run-installed";
    }
};

// Where the program's folder belongs to root, as in a system-wide install,
// each user's presets live in their data folder, made from the shipped file,
// and the shipped file is never touched.
TEST_F(Installed, PresetChangesInAReadOnlyFolderGoToTheUsersDataFolder)
{
    MurkwellWindow& w = mainWindow();
    const std::string folder = w.programDirectory().ToStdString();
    ASSERT_NE(access(folder.c_str(), W_OK), 0) << folder << " must not be writable here";
    const std::string shipped = folder + "/presets.dat";
    const std::string before = testing::fileText(shipped);
    ASSERT_NE(before.find("Default Preset|"), std::string::npos);
    const std::string mine = std::string(std::getenv("HOME")) + "/.local/share/obrelle/presets.dat";
    EXPECT_EQ(testing::fileText(mine), before) << "the user's copy starts as the shipped file";
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(mine).parent_path()).permissions(),
              std::filesystem::perms::owner_all);
    const unsigned count = w.presetControl()->GetCount();
    ASSERT_GT(count, 1u);

    wxTEST_DIALOG(w.addPreset(), ExpectName("Mine"));  // no "File Error"
    EXPECT_EQ(w.presetControl()->GetCount(), count + 1);
    EXPECT_NE(testing::fileText(mine).find("\r\nMine|"), std::string::npos);
    EXPECT_EQ(testing::fileText(shipped), before);

    // The renderer beside the program finds the user's preset too.
    testing::TempDir dir;
    ASSERT_TRUE(testing::writeSound(dir.file("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100,
                                    std::vector<short>(2000, 100)));
    const std::string render = folder + "/obrelle-render " + dir.file("in.wav") + " " + dir.file("out.wav") +
                               " --frames 64 --preset ";
    EXPECT_EQ(std::system((render + "Mine 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((render + "Nobody 2>/dev/null").c_str()), 0);

    // A restart reads the user's copy; removing works there as well.
    wxWindow* old = &w;
    MurkwellWindow& again = *MurkwellApp::createMainWindow();
    old->Destroy();
    testing::pumpEvents(50);
    ASSERT_EQ(again.presetControl()->GetCount(), count + 1);
    again.presetControl()->SetStringSelection("Mine");
    again.removePreset();
    EXPECT_EQ(testing::fileText(mine).find("Mine|"), std::string::npos);
    EXPECT_EQ(testing::fileText(shipped), before);

    // Nothing was left behind in the program's folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 3);
}

TEST_F(Installed, ASoundWithoutReadPermissionIsRefused)
{
    testing::TempDir dir;
    const std::string path = dir.file("private.wav");
    ASSERT_TRUE(testing::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>{1, 2}));
    std::filesystem::permissions(path, std::filesystem::perms::owner_write);
    MurkwellWindow& w = mainWindow();
    wxTEST_DIALOG(w.loadSourceSound(path), ExpectMessage("Error opening file. Unsupported file format?"));
    EXPECT_FALSE(w.isStreamRunning());
    EXPECT_EQ(w.engineState().samples16, nullptr);
}

} // namespace
} // namespace obrelle
