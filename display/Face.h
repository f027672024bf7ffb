// The painted face without the window: where its two indicators lie, and
// drawing the face picture, the footer line and the indicators on any device
// context. The window chooses the pictures from its state (app/).
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/gdicmn.h>

namespace obrelle {

// The client areas repainted when an indicator changes: each covers its
// indicator, the clip one also the limiter's ten leftmost columns.
extern const wxRect kClipRect;
extern const wxRect kLimiterRect;

// Draws `face` (the idle or the recording picture) at (0, 0), the footer line
// in the colour that goes with it, and the two indicator pictures, each
// through its mask, at their places.
void drawFace(wxDC& dc, const wxBitmap& face, bool recording, const wxBitmap& clip, const wxBitmap& limiter);

} // namespace obrelle
