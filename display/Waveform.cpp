#include "display/Waveform.h"

#include "app/MurkwellWindow.h"
#include "engine/Convert.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>

#include <algorithm>

namespace obrelle {

namespace {

const wxColour kGround(158, 167, 54);
const wxColour kLine(224, 227, 195);

template <typename Sample>
std::vector<WaveColumn> columnsOf(const Sample* samples, int64_t frames)
{
    int64_t peak = 0;
    for (int64_t i = 0; i < frames * 2; ++i)
        peak = std::max(peak, magnitude(samples[i]));
    const float p = static_cast<float>(peak);
    const int64_t step = frames / kWaveformWidth;
    std::vector<WaveColumn> columns(kWaveformWidth, WaveColumn{0, 0});
    if (p == 0.0f)
        return columns;
    auto scaled = [p](Sample s) { return truncToInt32(static_cast<double>(s) / static_cast<double>(p) * 100.0); };
    for (int x = 0; x < kWaveformWidth; ++x) {
        const int64_t i = x * step;
        columns[x] = WaveColumn{scaled(samples[2 * i]), scaled(samples[2 * i + 1])};
    }
    return columns;
}

} // namespace

std::vector<WaveColumn> waveformColumns(const int16_t* samples, int64_t frames)
{
    return columnsOf(samples, frames);
}

std::vector<WaveColumn> waveformColumns(const int32_t* samples, int64_t frames)
{
    return columnsOf(samples, frames);
}

wxBitmap drawWaveformBitmap(const std::vector<WaveColumn>& columns)
{
    wxBitmap picture(kWaveformWidth, kWaveformHeight);
    wxMemoryDC dc(picture);
    // Whole-pixel lines, as on a plain raster: no smoothing across pixels.
    if (wxGraphicsContext* gc = dc.GetGraphicsContext())
        gc->SetAntialiasMode(wxANTIALIAS_NONE);
    dc.SetBackground(wxBrush(kGround, wxBRUSHSTYLE_SOLID));
    dc.Clear();
    dc.SetPen(wxPen(kLine, 1, wxPENSTYLE_SOLID));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    WaveColumn previous{0, 0};
    for (int x = 0; x < static_cast<int>(columns.size()); ++x) {
        const WaveColumn& c = columns[x];
        dc.DrawLine(x, 50 + previous.top, x + 1, 50 + c.top);
        dc.DrawLine(x, 50, x + 1, 50);
        dc.DrawLine(x, 150 + previous.bottom, x + 1, 150 + c.bottom);
        dc.DrawLine(x, 150, x + 1, 150);
        previous = c;
    }
    dc.SelectObject(wxNullBitmap);
    return picture;
}

void MurkwellWindow::drawWaveform()
{
    const int64_t frames = soundFileInfo->info.frames;
    const std::vector<WaveColumn> columns = outputBitDepth == kBitDepth16
                                                ? waveformColumns(engine.samples16.get(), frames)
                                                : waveformColumns(engine.samples32.get(), frames);
    waveformView->SetBitmap(drawWaveformBitmap(columns));
    waveformView->Refresh(true);
}

} // namespace obrelle
