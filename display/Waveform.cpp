#include "display/Waveform.h"

#include "app/MurkwellWindow.h"
#include "display/LiveGeometry.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>

namespace obrelle {

namespace {

const wxColour kGround(kWaveGround.r, kWaveGround.g, kWaveGround.b);
const wxColour kLine(kWaveLine.r, kWaveLine.g, kWaveLine.b);

// Each column is a one-pixel-wide filled rectangle rather than a line: its
// pixels are then exactly top to bottom, whether or not the toolkit's lines
// draw their end points. Whatever falls outside the picture is cut off.
void drawTrace(wxDC& dc, const std::vector<ColumnSpan>& spans, int centre)
{
    dc.DrawRectangle(0, centre, kWaveformWidth, 1);
    for (int x = 0; x < static_cast<int>(spans.size()); ++x)
        dc.DrawRectangle(x, centre + spans[x].top, 1, spans[x].bottom - spans[x].top + 1);
}

} // namespace

wxBitmap drawWaveformBitmap(const WaveformSummary& summary)
{
    wxBitmap picture(kWaveformWidth, kWaveformHeight);
    wxMemoryDC dc(picture);
    // Whole-pixel lines, as on a plain raster: no smoothing across pixels.
    if (wxGraphicsContext* gc = dc.GetGraphicsContext())
        gc->SetAntialiasMode(wxANTIALIAS_NONE);
    dc.SetBackground(wxBrush(kGround, wxBRUSHSTYLE_SOLID));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kLine, wxBRUSHSTYLE_SOLID));
    drawTrace(dc, columnSpans(summary.left, summary.peak), kLeftLaneCentre);
    drawTrace(dc, columnSpans(summary.right, summary.peak), kRightLaneCentre);
    dc.SelectObject(wxNullBitmap);
    return picture;
}

// Called once per load: the samples are read here once, and the picture is
// kept by the view, so repaints never go back to the sound.
void MurkwellWindow::drawWaveform()
{
    const int64_t frames = soundFrames();
    const WaveformSummary summary = outputBitDepthSetting() == kBitDepth16
                                        ? summarizeWaveform(engine.samples16.get(), frames, kWaveformWidth)
                                        : summarizeWaveform(engine.samples32.get(), frames, kWaveformWidth);
    waveformView->SetBitmap(drawWaveformBitmap(summary));
    waveformView->Refresh(true);
}

} // namespace obrelle
