/*
 * Draws the live view and the face's status signs on a wx device context. rasterOf turns the
 * waveform bitmaps into RgbRaster once. drawLiveView then has composeLiveView fill a scratch
 * raster owned by the caller and wraps those bytes as an image for drawing. The playing sign,
 * dropout light and peak meter each paint inside one of the fixed client rectangles declared here.
 */
#include "display/LiveView.h"

#include <wx/brush.h>
#include <wx/font.h>
#include <wx/image.h>
#include <wx/pen.h>

#include <algorithm>
#include <cstring>

namespace obrelle {

const wxRect kPlayingSignRect(48, 108, 70, 62);
const wxRect kDropoutRect(48, 196, 70, 72);
const wxRect kMeterRect(636, 104, 60, 192);
const wxRect kMeterBar(659, 116, 14, 152);

const wxColour kSignLit(96, 150, 28);
const wxColour kSignDark(150, 152, 120);
const wxColour kMeterLit(128, 140, 36);
const wxColour kMeterHot(214, 72, 40);
const wxColour kMeterTrough(214, 217, 188);
const wxColour kFrozen(190, 222, 250);

namespace {

const wxColour kCaption(92, 98, 30);
const wxColour kLightOff(206, 208, 182);
const wxColour kRim(120, 126, 70);

void caption(wxDC& dc, const wxString& text, const wxRect& rect)
{
    dc.SetFont(wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Bold()));
    dc.SetTextForeground(kCaption);
    dc.DrawLabel(text, rect, wxALIGN_CENTRE_HORIZONTAL | wxALIGN_TOP);
}

} // namespace

RgbRaster rasterOf(const wxBitmap& picture)
{
    // The converted image holds its pixels as RGB bytes, rows top first, which is the layout
    // RgbRaster expects, so its data is copied straight across.
    const wxImage image = picture.ConvertToImage();
    RgbRaster r;
    r.width = image.GetWidth();
    r.height = image.GetHeight();
    const std::size_t bytes = static_cast<std::size_t>(r.width) * r.height * 3;
    r.rgb.assign(image.GetData(), image.GetData() + bytes);
    return r;
}

void drawLiveView(wxDC& dc, const RgbRaster& plain, const RgbRaster& dim, const LiveFrame& frame, RgbRaster& scratch)
{
    if (plain.width <= 0 || plain.height <= 0)
        return;
    // The scratch raster is overwritten on every call; it has to stay alive until the bitmap below
    // has been made from the borrowed pixels.
    composeLiveView(plain, dim, frame, scratch);
    // The image only borrows the pixels (static data): nothing is copied
    // until the bitmap is made.
    const wxImage image(scratch.width, scratch.height, scratch.rgb.data(), true);
    dc.DrawBitmap(wxBitmap(image), 0, 0, false);
    // The frozen sign is drawn after the picture so that it lies on top of it.
    if (frame.frozen)
        drawFrozenSign(dc, wxSize(plain.width, plain.height));
}

void drawFrozenSign(wxDC& dc, const wxSize& view)
{
    // A pale frame round the view and a label at its top right: the buffer
    // holds still, whatever comes in.
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.SetPen(wxPen(kFrozen, 2));
    // A 2-pixel pen on a rectangle inset by one pixel keeps the whole frame inside the view.
    dc.DrawRectangle(1, 1, view.x - 2, view.y - 2);
    // The label is 62 pixels wide and ends 8 pixels from the view's right edge.
    const wxRect label(view.x - 70, 6, 62, 18);
    dc.SetPen(wxPen(kFrozen, 1));
    dc.SetBrush(wxBrush(kFrozen));
    dc.DrawRoundedRectangle(label, 3);
    dc.SetTextForeground(wxColour(20, 40, 70));
    dc.SetFont(wxFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Bold()));
    dc.DrawLabel("FROZEN", label, wxALIGN_CENTRE);
}

void drawPlayingSign(wxDC& dc, bool playing)
{
    const wxRect& r = kPlayingSignRect;
    const int cx = r.x + r.width / 2;
    const int top = r.y + 4;
    dc.SetPen(wxPen(kRim, 1));
    if (playing) {
        dc.SetBrush(wxBrush(kSignLit));
        // A right-pointing triangle 26 pixels wide and 30 tall while playing, and a 26-pixel
        // square while stopped; the caption goes below both, at top + 36.
        const wxPoint triangle[] = {{cx - 12, top}, {cx + 14, top + 15}, {cx - 12, top + 30}};
        dc.DrawPolygon(3, triangle);
    } else {
        dc.SetBrush(wxBrush(kSignDark));
        dc.DrawRectangle(cx - 13, top + 2, 26, 26);
    }
    caption(dc, playing ? "playing" : "stopped", wxRect(r.x, top + 36, r.width, 18));
}

void drawDropoutSign(wxDC& dc, uint64_t dropouts)
{
    const wxRect& r = kDropoutRect;
    const int cx = r.x + r.width / 2;
    dc.SetPen(wxPen(kRim, 1));
    // The light turns hot as soon as a single dropout has been counted, and it stays hot while the
    // count is above zero.
    dc.SetBrush(wxBrush(dropouts > 0 ? kMeterHot : kLightOff));
    dc.DrawCircle(cx, r.y + 10, 8);
    caption(dc, "dropouts", wxRect(r.x, r.y + 22, r.width, 16));
    // The cast matches the count to %llu on every platform.
    caption(dc, wxString::Format("%llu", static_cast<unsigned long long>(dropouts)), wxRect(r.x, r.y + 38, r.width, 16));
}

void drawMeter(wxDC& dc, float levelDb, bool over)
{
    const wxRect& bar = kMeterBar;
    dc.SetPen(wxPen(kRim, 1));
    dc.SetBrush(wxBrush(kMeterTrough));
    // The trough's outline sits one pixel outside the bar on every side, so the fill never covers
    // the rim.
    dc.DrawRectangle(bar.x - 1, bar.y - 1, bar.width + 2, bar.height + 2);
    dc.SetPen(*wxTRANSPARENT_PEN);
    const int lit = meterFill(levelDb, bar.height);
    // Within 3 dB of the clip light's threshold the bar turns hot.
    const int hotFrom = meterFill(-3.0f, bar.height);
    if (lit > 0) {
        dc.SetBrush(wxBrush(kMeterLit));
        const int cool = std::min(lit, hotFrom);
        // Fills grow upward from the bar's bottom edge (GetBottom() + 1 is one past its last row).
        // A level that lights 150 pixels draws 143 cool pixels and 7 hot ones above them.
        dc.DrawRectangle(bar.x, bar.GetBottom() + 1 - cool, bar.width, cool);
        if (lit > hotFrom) {
            dc.SetBrush(wxBrush(kMeterHot));
            dc.DrawRectangle(bar.x, bar.GetBottom() + 1 - lit, bar.width, lit - hotFrom);
        }
    }
    // The clip mark above the bar, lit once a peak reached it.
    dc.SetPen(wxPen(kRim, 1));
    dc.SetBrush(wxBrush(over ? kMeterHot : kLightOff));
    // The clip mark is 7 pixels tall, near the meter's top and clear of the bar, which starts at y
    // 116.
    dc.DrawRectangle(bar.x - 1, kMeterRect.y + 2, bar.width + 2, 7);
    caption(dc, "peak", wxRect(kMeterRect.x, bar.GetBottom() + 6, kMeterRect.width, 16));
}

} // namespace obrelle
