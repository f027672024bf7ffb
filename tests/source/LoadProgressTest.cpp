// A long load shows its progress after half a second and can be cancelled,
// through the real window, with sound files that claim a long length and cost
// no disk (their data is a hole in the file).
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/MurkwellWindow.h"
#include "source/SoundReader.h"

#include "tests/support/HostileFiles.h"
#include "tests/support/TempDir.h"

#include <wx/progdlg.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::sendMenu;
using testing::TempDir;
using testing::writeSound;

// The load's progress dialog, if one is on screen.
wxGenericProgressDialog* shownProgressDialog()
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxGenericProgressDialog*>(window);
        if (dialog && dialog->IsShown())
            return dialog;
    }
    return nullptr;
}

// Looks for the progress dialog while the load runs (the dialog lets timers
// run while it updates) and, if asked, clicks its Cancel button with the
// mouse once it has been on screen for a few ticks.
class ProgressWatcher : public wxTimer {
public:
    explicit ProgressWatcher(bool cancel) : cancel_(cancel) { Start(100); }

    void Notify() override
    {
        wxGenericProgressDialog* dialog = shownProgressDialog();
        if (!dialog)
            return;
        if (!seen) {
            seen = true;
            title = dialog->GetTitle().ToStdString();
            message = dialog->GetMessage().ToStdString();
        }
        wxWindow* button = dialog->FindWindow(wxID_CANCEL);
        if (!cancel_ || clicked || !button || ++ticks_ < 3)
            return;
        const wxRect at = button->GetScreenRect();
        wxUIActionSimulator mouse;
        mouse.MouseMove(at.GetPosition() + at.GetSize() / 2);
        mouse.MouseClick();
        clicked = true;
    }

    bool seen = false;
    bool clicked = false;
    std::string title;
    std::string message;

private:
    bool cancel_;
    int ticks_ = 0;
};

std::string writeShortSound(const TempDir& dir)
{
    const std::string path = dir.file("short.wav");
    EXPECT_TRUE(writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, std::vector<short>(2 * 4000, 900)));
    return path;
}

// Cancelled by the user: the state of a failed open, without a message box
// (any box would fail the test), and the window usable again.
TEST(LoadProgress, ALongLoadCanBeCancelledAndLeavesNoSound)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    const std::string playing = writeShortSound(dir);
    w.loadSourceSound(playing);
    ASSERT_TRUE(w.isStreamRunning());

    const std::string longest = dir.file("longest.wav");
    ASSERT_TRUE(testing::sparseWav(longest, kMaxSoundFrames));
    ProgressWatcher watcher(true);
    w.loadSourceSound(longest);
    watcher.Stop();

    EXPECT_TRUE(watcher.seen);
    EXPECT_TRUE(watcher.clicked);
    EXPECT_EQ(watcher.title, "Loading");
    EXPECT_EQ(watcher.message, "Reading longest.wav");
    EXPECT_EQ(shownProgressDialog(), nullptr);
    EXPECT_FALSE(w.isStreamRunning());
    EXPECT_FALSE(w.isStreamReady());
    EXPECT_EQ(w.engineState().samples16, nullptr);
    EXPECT_EQ(w.engineState().samples32, nullptr);
    sendMenu(ids::startGrains);
    EXPECT_FALSE(w.isStreamRunning());

    EXPECT_TRUE(w.IsEnabled());
    w.loadSourceSound(playing);
    EXPECT_TRUE(w.isStreamRunning());
    EXPECT_EQ(w.engineState().totalSamples, 2 * 4000);
    sendMenu(ids::stopGrains);
}

// Left to run, a long load takes its progress dialog away and plays.
TEST(LoadProgress, ALongLoadShowsItsProgressThenPlays)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    const std::string longFile = dir.file("long.wav");
    const int64_t frames = int64_t{1} << 28;  // 100 minutes; 2 GB in 24-bit mode
    ASSERT_TRUE(testing::sparseWav(longFile, frames));
    sendMenu(ids::output24Bit);
    ProgressWatcher watcher(false);
    w.loadSourceSound(longFile);
    watcher.Stop();

    EXPECT_TRUE(watcher.seen);
    EXPECT_EQ(shownProgressDialog(), nullptr);
    EXPECT_TRUE(w.IsEnabled());
    EXPECT_TRUE(w.isStreamRunning());
    EXPECT_EQ(w.engineState().totalSamples, 2 * frames);
    ASSERT_NE(w.engineState().samples32, nullptr);
    EXPECT_EQ(w.engineState().samples32[2 * frames - 1], 0);

    // Give the memory back before the next test.
    sendMenu(ids::output16Bit);
    w.loadSourceSound(writeShortSound(dir));
    sendMenu(ids::stopGrains);
}

} // namespace
} // namespace obrelle
