// Drawing the live view and the face's signs of it on any device context: the
// window paints through these, and tests call them on a wxMemoryDC.
#pragma once

#include "display/LiveGeometry.h"

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>

#include <cstdint>

namespace obrelle {

// The picture's pixels, for composing frames over it.
RgbRaster rasterOf(const wxBitmap& picture);

// Composes the frame over the picture (see composeLiveView) into `scratch`
// and draws it at (0, 0).
void drawLiveView(wxDC& dc, const RgbRaster& plain, const RgbRaster& dim, const LiveFrame& frame, RgbRaster& scratch);

// Over the view of a live buffer that holds still: a pale frame and "FROZEN".
extern const wxColour kFrozen;
void drawFrozenSign(wxDC& dc, const wxSize& view);

// The face's signs of the cloud, in the free spaces either side of the view.
struct FaceSigns {
    bool playing = false;
    float meterDb = kMeterFloorDb;  // shown level, see meterLevel
    bool over = false;              // the last peak reached the clip threshold
    uint64_t dropouts = 0;          // since the stream was last started
};

// Left of the view: a play sign (lit triangle) or a stop sign (square), and
// under it the dropout light with its count. Right of it: the peak meter.
extern const wxRect kPlayingSignRect;
extern const wxRect kDropoutRect;
extern const wxRect kMeterRect;
// The meter's lit column, inside kMeterRect.
extern const wxRect kMeterBar;

extern const wxColour kSignLit;
extern const wxColour kSignDark;
extern const wxColour kMeterLit;
extern const wxColour kMeterHot;  // the top of the scale, within 3 dB of clipping
extern const wxColour kMeterTrough;

void drawPlayingSign(wxDC& dc, bool playing);
void drawDropoutSign(wxDC& dc, uint64_t dropouts);
void drawMeter(wxDC& dc, float levelDb, bool over);

} // namespace obrelle
