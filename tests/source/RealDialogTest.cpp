// The toolkit's own dialogs, driven from outside with xdotool as a user drives
// them: a full path typed in another folder than the one the dialog shows is
// the file that is loaded or recorded, and keys reach the about box.
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace obrelle {
namespace {

using testing::fileText;
using testing::mainWindow;
using testing::pumpEvents;
using testing::RealDialogs;
using testing::sendMenu;
using testing::TempDir;
using testing::Typist;
using testing::writeTone;

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The dialogs open in the current folder (or its recent files): the test
// works from one folder and types paths into another.
class RealDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(shown.path());
    }
    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        sendMenu(ids::stopRecording);
        sendMenu(ids::stopGrains);
    }

    // Waits for the dialog to come up and show its folder, enters the path,
    // confirms. The path is pasted: typed key by key, the dialog's completion
    // of folder names runs ahead of the keys and garbles it.
    static std::string enteredIntoLocation(const std::string& path)
    {
        testing::putOnClipboard(path);
        return testing::waitForWindow("Choose an audio file") + testing::pause(1.5) + testing::pressKeys("ctrl+l") + testing::pause(0.5) + testing::pressKeys("ctrl+v") +
               testing::pause(1.5) + testing::pressKeys("Return");
    }
    // The name field completes a name to a file that exists (selecting the
    // part it added): Delete takes the completion back.
    static std::string enteredIntoName(const std::string& path)
    {
        testing::putOnClipboard(path);
        return testing::waitForWindow("Save to File") + testing::pause(1.5) + testing::pressKeys("ctrl+a") + testing::pause(0.3) + testing::pressKeys("ctrl+v") +
               testing::pause(1.5) + testing::pressKeys("Delete") + testing::pause(0.3) + testing::pressKeys("Return");
    }

    void startPlaying()
    {
        writeTone(other.file("source.wav"), 4000);
        mainWindow().loadSourceSound(other.file("source.wav"));
        ASSERT_TRUE(mainWindow().isStreamRunning());
    }

    TempDir shown;
    TempDir other;

private:
    std::filesystem::path previous_;
};

TEST_F(RealDialog, BrowseLoadsTheFileWhosePathWasTyped)
{
    // The same name in both folders, with different lengths.
    writeTone(shown.file("tone.wav"), 3000);
    writeTone(other.file("tone.wav"), 5000);
    {
        RealDialogs real;
        Typist typist(enteredIntoLocation(other.file("tone.wav")));
        sendMenu(ids::browseForAudio);
        EXPECT_TRUE(real.messages.empty()) << real.messages.front();
    }
    EXPECT_TRUE(mainWindow().isStreamRunning());
    EXPECT_EQ(mainWindow().engineState().totalSamples, 2 * 5000);
}

TEST_F(RealDialog, RecordWritesWhereThePathWasTyped)
{
    startPlaying();
    writeText(shown.file("take.wav"), "keep me");
    {
        RealDialogs real;
        Typist typist(enteredIntoName(other.file("take.wav")));
        sendMenu(ids::record);
        EXPECT_TRUE(real.messages.empty()) << real.messages.front();
    }
    ASSERT_TRUE(mainWindow().isRecording());
    pumpEvents(30);
    sendMenu(ids::stopRecording);
    SF_INFO info;
    EXPECT_FALSE(testing::readSound<short>(other.file("take.wav"), info).empty());
    EXPECT_TRUE(fileText(shown.file("take.wav")) == "keep me") << "the file in the folder shown was replaced";
}

// "take" is recorded as "take.wav"; when that exists the program asks, since
// the dialog only asked about "take".
TEST_F(RealDialog, RecordAddsWavAndAsksBeforeReplacingThatFile)
{
    startPlaying();
    const std::string typed = other.file("take");
    const std::string written = typed + ".wav";
    writeText(written, "an older take");
    const std::string question = "\"" + written + "\" already exists. Do you want to replace it?";
    {
        RealDialogs real(wxID_NO);
        Typist typist(enteredIntoName(typed));
        sendMenu(ids::record);
        EXPECT_EQ(real.messages, std::vector<std::string>{question});
    }
    EXPECT_FALSE(mainWindow().isRecording());
    EXPECT_TRUE(fileText(written) == "an older take") << "replaced without asking";

    {
        RealDialogs real(wxID_YES);
        Typist typist(enteredIntoName(typed));
        sendMenu(ids::record);
        EXPECT_EQ(real.messages, std::vector<std::string>{question});
    }
    ASSERT_TRUE(mainWindow().isRecording());
    pumpEvents(30);
    sendMenu(ids::stopRecording);
    SF_INFO info;
    EXPECT_FALSE(testing::readSound<short>(written, info).empty());
    EXPECT_FALSE(std::filesystem::exists(typed)) << "recorded under the name without its extension";
}

TEST_F(RealDialog, EscapeClosesTheAboutBox)
{
    RealDialogs real(wxID_OK, 8);
    Typist typist(testing::waitForWindow("About Obrelle") + testing::pause(0.5) + testing::pressKeys("Escape"));
    sendMenu(ids::aboutObrelle);
    EXPECT_EQ(real.shown(), 1);
    EXPECT_FALSE(real.ranOut()) << "Escape did not close the about box";
}

} // namespace
} // namespace obrelle
