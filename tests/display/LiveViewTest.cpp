// The live view as the user sees it: on screen, the scan region, the scan line
// and the grains where the snapshot puts them; on the face, playing or
// stopped, the peak meter and the dropout count.
#include "tests/support/GuiSupport.h"

#include "app/Ids.h"
#include "app/LiveViewPanel.h"
#include "app/MurkwellWindow.h"
#include "display/LiveView.h"
#include "display/Waveform.h"
#include "engine/ViewSnapshot.h"

#include "tests/support/SoundFiles.h"
#include "tests/support/TempDir.h"

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace obrelle {
namespace {

using testing::mainWindow;
using testing::pumpEvents;
using testing::sendMenu;
using testing::TempDir;

// Four seconds: a slow swell on the left, a steady tone on the right.
std::string writeSwell(const TempDir& dir)
{
    std::vector<short> data;
    for (int f = 0; f < 4 * 22050; ++f) {
        const double t = f / 22050.0;
        data.push_back(static_cast<short>(20000 * (t / 4.0) * std::sin(2 * M_PI * 300.0 * t)));
        data.push_back(static_cast<short>(9000 * std::sin(2 * M_PI * 500.0 * t)));
    }
    const std::string path = dir.file("swell.wav");
    EXPECT_TRUE(testing::writeSound(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, data));
    return path;
}

// What the screen shows of a window, read back from the X server.
wxImage grab(const wxWindow& window, const wxRect& rect)
{
    wxBitmap shot(rect.width, rect.height);
    wxMemoryDC mem(shot);
    wxScreenDC screen;
    const wxPoint at = window.ClientToScreen(rect.GetPosition());
    mem.Blit(0, 0, rect.width, rect.height, &screen, at.x, at.y);
    mem.SelectObject(wxNullBitmap);
    return shot.ConvertToImage();
}

Rgb pixel(const wxImage& image, int x, int y)
{
    return Rgb{image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)};
}

Rgb colour(const wxColour& c)
{
    return Rgb{c.Red(), c.Green(), c.Blue()};
}

// Lets the view paint, then reads the screen back together with the frame
// that paint drew (nothing runs in between to paint another).
wxImage paintedView(LiveViewPanel& panel, LiveFrame& painted)
{
    panel.Refresh(false);
    pumpEvents(100);
    painted = panel.paintedFrame();
    return grab(panel, wxRect(wxPoint(0, 0), panel.GetSize()));
}

int mismatches(const wxImage& shown, const RgbRaster& expected, int& firstX, int& firstY)
{
    int count = 0;
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (pixel(shown, x, y) != expected.at(x, y) && count++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    return count;
}

// While the cloud plays: the screen shows the region between Start and End
// at full strength and the rest dimmed, the scan line in each lane at the
// snapshot's scan columns, and a tick at every marked grain's column.
// Stopped: the grains go, the region and the line stay and follow Start
// and End.
TEST(LiveView, TheScreenShowsRegionScanLineAndGrainsWhereTheSnapshotPutsThem)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    LiveViewPanel* panel = w.liveViewPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->GetRect(), wxRect(125, 98, 500, 200));
    w.loadSourceSound(writeSwell(dir));
    ASSERT_TRUE(w.isStreamRunning());
    w.applyGrainRate(100, true);
    w.applyGrainSize(60, true);
    w.applyJitter(20, true);
    w.applyStart(20, true);
    w.applyEnd(70, true);
    pumpEvents(400);

    const RgbRaster plain = rasterOf(w.waveform()->GetBitmap());
    const RgbRaster dim = dimmedRaster(plain);
    LiveFrame playing;
    const wxImage shown = paintedView(*panel, playing);
    ASSERT_EQ(playing.totalSamples, w.engineState().totalSamples);
    ASSERT_GT(playing.markCount, 20u) << "a dense cloud is marked";
    RgbRaster expected;
    composeLiveView(plain, dim, playing, expected);
    int x0 = 0, y0 = 0;
    EXPECT_EQ(mismatches(shown, expected, x0, y0), 0) << "first at " << x0 << ", " << y0;

    // The same, spelled out where the user looks.
    const ColumnRange region = scanRegionColumns(playing.scanStart, playing.scanEnd, playing.totalSamples, 500);
    EXPECT_EQ(region.first, columnOfSample(w.engineState().scanStart, playing.totalSamples, 500));
    // Start 20 lands a frame short of 20% (0.01 is taken in single
    // precision), in the column before 100; End 70 likewise in 349.
    EXPECT_EQ(region.first, 99);
    EXPECT_EQ(region.last, 349);
    EXPECT_EQ(pixel(shown, region.first - 1, 199), dimmed(plain.at(region.first - 1, 199)));
    EXPECT_EQ(pixel(shown, region.last + 1, 199), dimmed(plain.at(region.last + 1, 199)));
    const int scanLeft = columnOfSample(playing.scanPosLeft, playing.totalSamples, 500);
    EXPECT_EQ(pixel(shown, scanLeft, 5), kScanLine);
    // Each marked grain's column shows the tick of the highest envelope
    // among the grains within a tick's reach, or the scan line over it.
    std::vector<float> highest(500, -1.0f);
    for (std::size_t k = 0; k < playing.markCount; ++k) {
        const int x = columnOfSample(playing.marks[k].left, playing.totalSamples, 500);
        for (int n = std::max(0, x - kGrainTickWidth / 2); n <= std::min(499, x + kGrainTickWidth / 2); ++n)
            highest[n] = std::max(highest[n], std::clamp(playing.marks[k].envelope, 0.0f, 1.0f));
    }
    int ticks = 0;
    for (std::size_t k = 0; k < playing.markCount; ++k) {
        const int x = columnOfSample(playing.marks[k].left, playing.totalSamples, 500);
        const Rgb c = pixel(shown, x, kLeftLaneCentre);
        if (c == grainShade(highest[x]) || (x == scanLeft && c == kScanLine))
            ++ticks;
        else
            ADD_FAILURE() << "no grain at column " << x;
    }
    EXPECT_EQ(ticks, static_cast<int>(playing.markCount));

    sendMenu(ids::stopGrains);
    w.applyStart(80, true);
    w.applyEnd(40, true);  // backward: the region lies between them all the same
    // Drawn as the panel paints, here on a memory picture.
    wxBitmap picture(500, 200);
    wxMemoryDC dc(picture);
    panel->paintView(dc);
    dc.SelectObject(wxNullBitmap);
    const wxImage still = picture.ConvertToImage();
    const LiveFrame stopped = panel->paintedFrame();
    EXPECT_EQ(stopped.marks, nullptr);
    EXPECT_EQ(stopped.scanStart, w.engineState().scanStart.load());
    composeLiveView(plain, dim, stopped, expected);
    EXPECT_EQ(mismatches(still, expected, x0, y0), 0) << "first at " << x0 << ", " << y0;
    const ColumnRange back = scanRegionColumns(stopped.scanStart, stopped.scanEnd, stopped.totalSamples, 500);
    EXPECT_EQ(back.first, 199);
    EXPECT_EQ(back.last, 399);
    EXPECT_EQ(pixel(still, 150, 199), dimmed(plain.at(150, 199)));
    EXPECT_EQ(pixel(still, 300, 199), plain.at(300, 199));
}

// The face: a lit play sign and a moving meter while the cloud plays, a
// dark stop sign once stopped; the dropout count starts again at Start.
TEST(LiveView, TheFaceSaysPlayingOrStoppedAndShowsThePeak)
{
    TempDir dir;
    MurkwellWindow& w = mainWindow();
    LiveViewPanel* panel = w.liveViewPanel();
    ASSERT_NE(panel, nullptr);
    w.loadSourceSound(writeSwell(dir));
    ASSERT_TRUE(w.isStreamRunning());
    w.applyGrainRate(100, true);
    w.applyGrainSize(60, true);
    w.applyAmpLevel(50, true);
    pumpEvents(400);
    EXPECT_TRUE(panel->signs().playing);
    EXPECT_GT(panel->signs().meterDb, kMeterFloorDb);
    const wxImage face = grab(w, wxRect(0, 0, 750, 550));
    const wxPoint sign(kPlayingSignRect.x + kPlayingSignRect.width / 2 - 6, kPlayingSignRect.y + 19);
    EXPECT_EQ(pixel(face, sign.x, sign.y), colour(kSignLit));
    // The meter is lit from its foot, and dark at its top unless the peak is there.
    EXPECT_EQ(pixel(face, kMeterBar.x + 5, kMeterBar.GetBottom()), colour(kMeterLit));
    const int lit = meterFill(panel->signs().meterDb, kMeterBar.height);
    EXPECT_GT(lit, 0);

    sendMenu(ids::stopGrains);
    pumpEvents(200);
    EXPECT_FALSE(panel->signs().playing);
    auto paintedFace = [&w] {
        wxBitmap picture(750, 550);
        wxMemoryDC dc(picture);
        w.paintFace(dc);
        dc.SelectObject(wxNullBitmap);
        return picture.ConvertToImage();
    };
    EXPECT_EQ(pixel(paintedFace(), sign.x, sign.y), colour(kSignDark));

    // Dropouts counted while playing show until the next Start, which
    // begins the count again.
    const uint64_t before = panel->signs().dropouts;
    processView().dropouts.fetch_add(3);
    pumpEvents(100);
    EXPECT_EQ(panel->signs().dropouts, before + 3);
    EXPECT_EQ(pixel(paintedFace(), kDropoutRect.x + kDropoutRect.width / 2, kDropoutRect.y + 10), colour(kMeterHot));
    const uint64_t atStart = processView().dropouts.load();
    sendMenu(ids::startGrains);
    pumpEvents(100);
    EXPECT_LE(panel->signs().dropouts, processView().dropouts.load() - atStart);
    sendMenu(ids::stopGrains);
}

// The signs drawn on a memory picture: the meter lit to its level, hot near
// the top, the clip mark lit once a peak reached it; the dropout light.
TEST(LiveView, TheSignsDrawToTheirLevels)
{
    wxBitmap picture(750, 550);
    wxMemoryDC dc(picture);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    drawMeter(dc, -24.0f, false);
    drawDropoutSign(dc, 0);
    dc.SelectObject(wxNullBitmap);
    wxImage image = picture.ConvertToImage();
    const int x = kMeterBar.x + kMeterBar.width / 2;
    const int half = meterFill(-24.0f, kMeterBar.height);
    EXPECT_EQ(half, kMeterBar.height / 2);
    EXPECT_EQ(pixel(image, x, kMeterBar.GetBottom()), colour(kMeterLit));
    EXPECT_EQ(pixel(image, x, kMeterBar.GetBottom() + 1 - half), colour(kMeterLit));
    EXPECT_EQ(pixel(image, x, kMeterBar.GetBottom() - half), colour(kMeterTrough));
    EXPECT_NE(pixel(image, x, kMeterRect.y + 5), colour(kMeterHot));
    EXPECT_NE(pixel(image, kDropoutRect.x + kDropoutRect.width / 2, kDropoutRect.y + 10), colour(kMeterHot));

    dc.SelectObject(picture);
    drawMeter(dc, 0.0f, true);
    drawDropoutSign(dc, 4);
    dc.SelectObject(wxNullBitmap);
    image = picture.ConvertToImage();
    EXPECT_EQ(pixel(image, x, kMeterBar.y), colour(kMeterHot));
    EXPECT_EQ(pixel(image, x, kMeterBar.GetBottom()), colour(kMeterLit));
    EXPECT_EQ(pixel(image, x, kMeterRect.y + 5), colour(kMeterHot));
    EXPECT_EQ(pixel(image, kDropoutRect.x + kDropoutRect.width / 2, kDropoutRect.y + 10), colour(kMeterHot));
}

} // namespace
} // namespace obrelle
