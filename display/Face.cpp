// The painted face: background picture, the two indicators over it, and the
// releases of the left button over its hot spots.
#include "app/MurkwellWindow.h"
#include "display/HotSpots.h"

#include <wx/dcclient.h>

namespace obrelle {

namespace {

const wxRect kClipRect(460, 440, 65, 30);
const wxRect kLimiterRect(510, 440, 57, 25);
const wxPoint kClipAt(465, 447);
const wxPoint kLimiterAt(515, 447);

} // namespace

void MurkwellWindow::onPaint(wxPaintEvent& /*event*/)
{
    wxPaintDC dc(this);
    paintFace(dc);
}

void MurkwellWindow::paintFace(wxDC& dc) const
{
    dc.DrawBitmap(recordingBackground ? recordingBackgroundBitmap : backgroundBitmap, 0, 0, false);
    const bool clipLit = engine.clipFlag.load(std::memory_order_relaxed);
    dc.DrawBitmap(clipLit ? clipOnBitmap : clipOffBitmap, kClipAt, true);
    const bool limiterOn = engine.limiterOn.load(std::memory_order_relaxed);
    dc.DrawBitmap(limiterOn ? limiterOnBitmap : limiterOffBitmap, kLimiterAt, true);
    paintLiveSigns(dc);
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
