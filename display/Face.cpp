// The painted face: background picture, the footer line with the version,
// the two indicators over it, and the releases of the left button over its
// hot spots.
#include "display/Face.h"

#include "about/AboutObrelle.h"
#include "app/MurkwellWindow.h"
#include "display/HotSpots.h"

#include <wx/dcclient.h>
#include <wx/font.h>

namespace obrelle {

const wxRect kClipRect(460, 440, 65, 30);
const wxRect kLimiterRect(510, 440, 57, 25);

namespace {

const wxPoint kClipAt(465, 447);
const wxPoint kLimiterAt(515, 447);

// The footer under the card, on the ground at the bottom right: the face
// pictures leave it bare, and the window writes it with the version the
// program was built as. Ink from y 532, baseline at 540, ending at x 726.
constexpr int kFooterRight = 726;
constexpr int kFooterBaseline = 540;
const wxColour kFooterIdle(226, 229, 196);
const wxColour kFooterRecording(236, 196, 190);

void paintFooter(wxDC& dc, bool recording)
{
    static const wxString text =
        wxString::FromUTF8(aboutText) + wxString::FromUTF8("  \u00b7  granular synthesis for Linux");
    static const wxFont font(wxFontInfo(wxSize(0, 13)).Family(wxFONTFAMILY_SWISS).FaceName("DejaVu Sans"));
    // Letter-spaced, as the face's other small lettering.
    constexpr int kTracking = 1;
    dc.SetFont(font);
    dc.SetTextForeground(recording ? kFooterRecording : kFooterIdle);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    wxCoord height = 0;
    wxCoord descent = 0;
    dc.GetTextExtent(text, nullptr, &height, &descent);
    wxArrayInt ends;
    dc.GetPartialTextExtents(text, ends);
    const int width = ends.empty() ? 0 : ends.Last() + kTracking * static_cast<int>(text.length() - 1);
    const int top = kFooterBaseline - (height - descent);
    int x = kFooterRight - width;
    for (std::size_t i = 0; i < text.length(); ++i) {
        const int start = i == 0 ? 0 : ends[i - 1];
        dc.DrawText(wxString(text[i]), x + start + kTracking * static_cast<int>(i), top);
    }
}

} // namespace

void drawFace(wxDC& dc, const wxBitmap& face, bool recording, const wxBitmap& clip, const wxBitmap& limiter)
{
    dc.DrawBitmap(face, 0, 0, false);
    paintFooter(dc, recording);
    dc.DrawBitmap(clip, kClipAt, true);
    dc.DrawBitmap(limiter, kLimiterAt, true);
}

void MurkwellWindow::onPaint(wxPaintEvent& /*event*/)
{
    wxPaintDC dc(this);
    paintFace(dc);
}

void MurkwellWindow::onLeftUp(wxMouseEvent& event)
{
    switch (hotSpotAt(event.GetX(), event.GetY())) {
    case HotSpot::browse: browseForAudio(); break;
    case HotSpot::start: startStream(); break;
    case HotSpot::stop: stopStream(); break;
    case HotSpot::clip: setClipIndicator(false); break;
    case HotSpot::limiter: toggleLimiter(); break;
    case HotSpot::presetAdd: addPreset(); break;
    case HotSpot::presetRemove: removePreset(); break;
    case HotSpot::none: break;
    }
    if (HasCapture())
        ReleaseMouse();
}

void MurkwellWindow::setClipIndicator(bool lit)
{
    engine.clipFlag.store(lit, std::memory_order_relaxed);
    RefreshRect(kClipRect, false);
}

void MurkwellWindow::setLimiterIndicator(bool on)
{
    engine.limiterOn.store(on, std::memory_order_relaxed);
    RefreshRect(kLimiterRect, false);
}

void MurkwellWindow::toggleLimiter()
{
    setLimiterIndicator(!engine.limiterOn.load(std::memory_order_relaxed));
}

} // namespace obrelle
