// The file dialogs open where the user last chose a file (across a restart):
// driven through the toolkit's own dialog, since the test hook shows no folder.
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellApp.h"
#include "app/MurkwellWindow.h"
#include "settings/Settings.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <filesystem>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::RealDialogs;
using testing::sendMenu;
using testing::TempDir;
using testing::Typist;
using testing::writeTone;

// Pastes `text` into the dialog's location field and confirms.
std::string enteredIntoLocation(const std::string& text)
{
    testing::putOnClipboard(text);
    return testing::waitForWindow("Choose an audio file") + testing::pause(1.5) + testing::pressKeys("ctrl+l")
         + testing::pause(0.5) + testing::pressKeys("ctrl+v") + testing::pause(1.5) + testing::pressKeys("Return");
}

// Pastes `text` into the save dialog's name field and confirms. The field
// completes a name to a file that exists: Delete takes that back.
std::string enteredIntoName(const std::string& text)
{
    testing::putOnClipboard(text);
    return testing::waitForWindow("Save to File") + testing::pause(1.5) + testing::pressKeys("ctrl+a")
         + testing::pause(0.3) + testing::pressKeys("ctrl+v") + testing::pause(1.5) + testing::pressKeys("Delete")
         + testing::pause(0.3) + testing::pressKeys("Return");
}

TEST(RealDialogFolders, RecordOffersTheFolderOfTheLastRecording)
{
    TempDir current;
    TempDir chosen;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(current.path());
    writeTone(chosen.file("source.wav"), 4000);
    mainWindow().loadSourceSound(chosen.file("source.wav"));
    ASSERT_TRUE(mainWindow().isStreamRunning());
    {
        RealDialogs real;
        Typist typist(enteredIntoName(chosen.file("first.wav")));
        sendMenu(ids::record);
    }
    ASSERT_TRUE(mainWindow().isRecording());
    sendMenu(ids::stopRecording);
    EXPECT_EQ(readSettings(settingsPath()).settings.recordFolder, chosen.path().string());
    {
        RealDialogs real;
        Typist typist(enteredIntoName("second.wav"));
        sendMenu(ids::record);
    }
    ASSERT_TRUE(mainWindow().isRecording());
    sendMenu(ids::stopRecording);
    sendMenu(ids::stopGrains);
    EXPECT_TRUE(std::filesystem::exists(chosen.file("second.wav"))) << "a bare name lands in the folder offered";
    EXPECT_FALSE(std::filesystem::exists(current.file("second.wav")));
    std::filesystem::current_path(previous);
}

TEST(RealDialogFolders, BrowseOpensInTheFolderOfTheSoundLastChosenEvenAfterARestart)
{
    // The same name in the folder the program runs in and in the one chosen
    // from, with different lengths: a bare name tells which folder is shown.
    TempDir current;
    TempDir chosen;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(current.path());
    writeTone(current.file("tone.wav"), 3000);
    writeTone(chosen.file("tone.wav"), 5000);
    {
        RealDialogs real;
        Typist typist(enteredIntoLocation(chosen.file("tone.wav")));
        sendMenu(ids::browseForAudio);
    }
    EXPECT_EQ(mainWindow().engineState().totalSamples, 2 * 5000);
    EXPECT_EQ(readSettings(settingsPath()).settings.browseFolder, chosen.path().string());

    wxWindow* old = &mainWindow();
    MurkwellApp::createMainWindow();
    old->Destroy();
    testing::pumpEvents(50);
    writeTone(chosen.file("other.wav"), 7000);
    writeTone(current.file("other.wav"), 3000);
    {
        RealDialogs real;
        Typist typist(enteredIntoLocation("other.wav"));
        sendMenu(ids::browseForAudio);
    }
    EXPECT_EQ(mainWindow().engineState().totalSamples, 2 * 7000) << "the dialog showed the folder chosen before";
    sendMenu(ids::stopGrains);
    std::filesystem::current_path(previous);
}

} // namespace
} // namespace obrelle
