// Live input in the window: on a JACK server at real-time pace, with a
// client of the test's own playing 440 Hz into Obrelle's left input and
// 660 Hz into its right, the moving view, Freeze by its key and saving the
// frozen sound through the real file dialog; on the test's ALSA device (which
// runs far faster than real time), the menus, the live settings and a file
// loaded after it.
#include "app/Ids.h"
#include "app/LiveViewPanel.h"
#include "app/MurkwellWindow.h"
#include "display/LiveGeometry.h"
#include "engine/LiveSource.h"
#include "settings/Settings.h"
#include "tests/support/GuiSupport.h"
#include "tests/support/TempDir.h"
#include "tests/engine/stream/JackSine.h"

#include <wx/dcmemory.h>
#include <wx/menu.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <vector>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::RealDialogs;
using testing::sendMenu;
using testing::TempDir;

bool pumpUntil(const std::function<bool()>& done, int milliseconds = 5000)
{
    return testing::pumpUntil(done, std::chrono::milliseconds(milliseconds));
}

// The view as painted now.
RgbRaster paintedView(MurkwellWindow& w)
{
    wxBitmap bitmap(500, 200);
    {
        wxMemoryDC dc(bitmap);
        w.liveViewPanel()->paintView(dc);
    }
    const wxImage image = bitmap.ConvertToImage();
    // OBRELLE_TEST_SHOT=picture.png keeps the last view painted, to look at.
    if (const char* shot = std::getenv("OBRELLE_TEST_SHOT"))
        image.SaveFile(shot, wxBITMAP_TYPE_PNG);
    RgbRaster r;
    r.width = image.GetWidth();
    r.height = image.GetHeight();
    r.rgb.assign(image.GetData(), image.GetData() + static_cast<std::size_t>(r.width) * r.height * 3);
    return r;
}

// Pixels of the trace's colour (bright or dimmed) in column x of the left
// lane, off its centre line: the sound drawn there.
int traceAt(const RgbRaster& r, int x)
{
    int n = 0;
    for (int y = 0; y < 100; ++y)
        if (y != kLeftLaneCentre && (r.at(x, y) == kWaveLine || r.at(x, y) == dimmed(kWaveLine)))
            ++n;
    return n;
}

std::string enteredIntoName(const std::string& text)
{
    testing::putOnClipboard(text);
    return testing::waitForWindow("Save Frozen Sound") + testing::pause(1.5) + testing::pressKeys("ctrl+a") +
           testing::pause(0.3) + testing::pressKeys("ctrl+v") + testing::pause(1.5) + testing::pressKeys("Delete") +
           testing::pause(0.3) + testing::pressKeys("Return");
}

// The id of the Input Device item labelled `label`, or -1.
int inputItem(MurkwellWindow& w, const wxString& label)
{
    for (wxMenuItem* item : w.inputDeviceMenu()->GetMenuItems())
        if (item->GetItemLabelText() == label)
            return item->GetId();
    return -1;
}

// The strongest frequency of one lane of interleaved stereo float frames.
int laneFrequency(const std::vector<float>& frames, int lane, std::size_t first, std::size_t count, int rate)
{
    std::vector<float> moved(2 * count);
    for (std::size_t i = 0; i < count; ++i)
        moved[2 * i] = frames[2 * (first + i) + static_cast<std::size_t>(lane)];
    return testing::strongestFrequency(moved.data(), count, rate, 200, 1000);
}

TEST(PacedLive, TheViewMovesFreezeHoldsAndTheFrozenSoundIsSaved)
{
    if (!std::getenv("OBRELLE_TEST_PACED"))
        GTEST_SKIP() << "runs through tests/support/run-paced";
    MurkwellWindow& w = mainWindow();
    TempDir dir;
    // A sound played first puts Obrelle's client on the server.
    testing::writeTone(dir.file("tone.wav"), 30000);
    w.loadSourceSound(dir.file("tone.wav"));
    ASSERT_TRUE(w.isStreamRunning());
    wxMenuEvent opened(wxEVT_MENU_OPEN, 0, w.inputDeviceMenu());
    w.GetEventHandler()->ProcessEvent(opened);
    const int jackInput = inputItem(w, "JACK Audio Connection Kit: Obrelle");
    ASSERT_NE(jackInput, -1) << "Obrelle's JACK inputs are not listed";
    sendMenu(jackInput);
    EXPECT_EQ(w.inputDeviceSetting(), "JACK Audio Connection Kit / Obrelle");

    // A long buffer: however slowly this build paints, most of it is still
    // to come when the first view is painted.
    sendMenu(ids::liveBuffer60);
    sendMenu(ids::liveInput);
    ASSERT_TRUE(w.isLive());
    ASSERT_TRUE(w.isStreamRunning());
    testing::JackSine sine(440.0, 660.0);
    ASSERT_TRUE(sine.active());
    ASSERT_TRUE(sine.playInto("Obrelle:in_1", "Obrelle:in_2"));
    const LiveSource& live = *w.liveSource();
    const int rate = w.soundSampleRate();
    EXPECT_EQ(rate, 44100) << "the engine runs at the server's rate";
    EXPECT_EQ(live.capacityFrames(), LiveSource::ringFramesFor(60.0, rate));

    // A second and a half in: the view draws the newest end of the buffer
    // (right) and nothing yet where no sound has arrived (left); a while
    // later that sound has moved left as it aged. Where the arrived part
    // begins is taken from what the buffer held when the view was painted:
    // slow builds paint late.
    ASSERT_TRUE(pumpUntil([&] { return live.heldFrames() > rate * 3 / 2; }));
    pumpEvents(100);
    RgbRaster view = paintedView(w);
    const int64_t heldThen = live.heldFrames();
    const int64_t writtenThen = live.writtenFrames();
    const int firstArrived = static_cast<int>((live.capacityFrames() - heldThen) * 500 / live.capacityFrames());
    const int bare = firstArrived - 2;
    ASSERT_GT(bare, 5);
    EXPECT_GT(traceAt(view, 495), 10) << "the newest sound, the sine";
    EXPECT_EQ(traceAt(view, 5), 0) << "a minute back nothing has arrived yet";
    EXPECT_EQ(traceAt(view, bare), 0) << "column " << bare << ", older than anything held";
    const LiveFrame first = w.liveViewPanel()->frame();
    EXPECT_TRUE(first.showScan);
    EXPECT_GT(first.markCount, 0u) << "grains drawn";
    for (std::size_t k = 0; k < first.markCount; ++k)
        EXPECT_GE(first.marks[k].left, first.totalSamples - 2 * heldThen - 2 * rate / 10)
            << "a grain drawn where nothing has arrived";
    ASSERT_TRUE(pumpUntil([&] { return live.writtenFrames() > writtenThen + rate; }, 20000));
    pumpEvents(100);
    view = paintedView(w);
    EXPECT_GT(traceAt(view, bare), 10) << "the sound has moved left as it aged";

    // F freezes: the buffer holds still and the view says so; the item
    // offers Unfreeze, and the cloud plays on from the still sound.
    {
        testing::Typist typist(testing::pressKeys("f"));
        ASSERT_TRUE(pumpUntil([&] { return live.frozen(); }));
    }
    EXPECT_TRUE(w.isFrozen());
    wxMenuBar* bar = w.GetMenuBar();
    EXPECT_EQ(bar->GetLabel(ids::freeze), "Unfreeze");
    EXPECT_TRUE(bar->IsEnabled(ids::saveFrozenSound));
    const int64_t held = live.heldFrames();
    const int64_t written = live.writtenFrames();
    pumpEvents(500);
    EXPECT_EQ(live.writtenFrames(), written);
    EXPECT_TRUE(w.liveViewPanel()->frame().frozen);
    EXPECT_TRUE(w.isStreamRunning());

    // Saved through the real dialog, a bare name: ".wav" is added, and the
    // file holds the frozen buffer, each lane's sine in its lane.
    {
        RealDialogs real;
        testing::Typist typist(enteredIntoName(dir.file("moment")));
        sendMenu(ids::saveFrozenSound);
        EXPECT_TRUE(real.messages.empty()) << real.messages.front();
    }
    const std::string saved = dir.file("moment.wav");
    SF_INFO info{};
    SNDFILE* f = sf_open(saved.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << "nothing saved at " << saved;
    EXPECT_EQ(info.frames, held);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    std::vector<float> frames(static_cast<std::size_t>(2 * info.frames));
    sf_readf_float(f, frames.data(), info.frames);
    sf_close(f);
    const auto second = static_cast<std::size_t>(rate);
    const std::size_t last = static_cast<std::size_t>(info.frames) - second;
    EXPECT_NEAR(laneFrequency(frames, 0, last, second, rate), 440, 2);
    EXPECT_NEAR(laneFrequency(frames, 1, last, second, rate), 660, 2);

    // The same bare name again: asked before the file is replaced; kept on No.
    const auto before = std::filesystem::last_write_time(saved);
    {
        RealDialogs real(wxID_NO);
        testing::Typist typist(enteredIntoName(dir.file("moment")));
        sendMenu(ids::saveFrozenSound);
        ASSERT_EQ(real.messages.size(), 1u);
        EXPECT_NE(real.messages[0].find("already exists. Do you want to replace it?"), std::string::npos);
    }
    EXPECT_EQ(std::filesystem::last_write_time(saved), before);

    // F again: writing resumes.
    {
        testing::Typist typist(testing::pressKeys("f"));
        ASSERT_TRUE(pumpUntil([&] { return !live.frozen() && live.writtenFrames() > written + rate / 4; }));
    }
    EXPECT_EQ(bar->GetLabel(ids::freeze), "Freeze");
    EXPECT_FALSE(w.liveViewPanel()->frame().frozen);
}

TEST(LiveWindow, MenusSettingsAndAFileAfterLiveInput)
{
    MurkwellWindow& w = mainWindow();
    TempDir dir;
    wxMenuBar* bar = w.GetMenuBar();
    EXPECT_FALSE(bar->IsEnabled(ids::freeze)) << "nothing to freeze without live input";
    EXPECT_FALSE(bar->IsEnabled(ids::saveFrozenSound));
    // Nothing frozen: Save Frozen Sound says so and asks for no file.
    wxTEST_DIALOG(sendMenu(ids::saveFrozenSound),
                  ExpectMessage("Nothing is frozen: Freeze (F) holds the live buffer still, and then it can "
                                         "be saved."));

    // The input devices are listed as the outputs are, "Default" first and chosen.
    ASSERT_GT(w.inputDeviceMenu()->GetMenuItemCount(), 1u);
    EXPECT_EQ(w.inputDeviceMenu()->FindItemByPosition(0)->GetItemLabelText(), "Default");
    EXPECT_TRUE(w.inputDeviceMenu()->IsChecked(ids::inputDeviceDefault));
    EXPECT_TRUE(bar->IsChecked(ids::liveBuffer10)) << "ten seconds unless chosen otherwise";

    sendMenu(ids::liveInput);
    ASSERT_TRUE(w.isLive());
    ASSERT_TRUE(w.isStreamRunning());
    const int rate = w.soundSampleRate();
    EXPECT_EQ(w.liveSource()->capacityFrames(), LiveSource::ringFramesFor(10.0, rate));
    EXPECT_TRUE(bar->IsEnabled(ids::freeze));
    EXPECT_FALSE(bar->IsEnabled(ids::saveFrozenSound));
    ASSERT_TRUE(pumpUntil([&] { return w.liveSource()->heldFrames() > 0; }));

    // Recording works as with a file, at the engine's rate.
    const std::string take = dir.file("take.wav");
    wxTEST_DIALOG(sendMenu(ids::record), ExpectFile(take));
    ASSERT_TRUE(w.isRecording());
    pumpEvents(300);
    sendMenu(ids::stopRecording);
    SF_INFO info{};
    SNDFILE* recorded = sf_open(take.c_str(), SFM_READ, &info);
    ASSERT_NE(recorded, nullptr);
    sf_close(recorded);
    EXPECT_GT(info.frames, 0);
    EXPECT_EQ(info.samplerate, rate);

    // A shorter buffer: kept in the settings, in force at once.
    sendMenu(ids::liveBuffer5);
    EXPECT_EQ(readSettings(settingsPath()).settings.liveBufferSeconds, 5);
    EXPECT_EQ(w.liveSource()->capacityFrames(), LiveSource::ringFramesFor(5.0, rate));
    EXPECT_TRUE(w.isStreamRunning());

    // Frozen, a change of length leaves the frozen sound as it is and says
    // when it takes effect.
    sendMenu(ids::freeze);
    ASSERT_TRUE(w.isFrozen());
    wxTEST_DIALOG(sendMenu(ids::liveBuffer20),
                  ExpectMessage("The frozen sound stays as it is; the new setting takes effect at the next "
                                         "Live Input."));
    EXPECT_EQ(w.liveSource()->capacityFrames(), LiveSource::ringFramesFor(5.0, rate));
    EXPECT_TRUE(w.isFrozen());
    EXPECT_EQ(readSettings(settingsPath()).settings.liveBufferSeconds, 20);

    // A file loaded: the source is the file again, and Freeze is not offered.
    testing::writeTone(dir.file("tone.wav"), 30000);
    w.loadSourceSound(dir.file("tone.wav"));
    EXPECT_FALSE(w.isLive());
    EXPECT_TRUE(w.isStreamRunning());
    EXPECT_FALSE(bar->IsEnabled(ids::freeze));
    EXPECT_EQ(bar->GetLabel(ids::freeze), "Freeze");
}

} // namespace
} // namespace obrelle
