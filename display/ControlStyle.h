// The look of the controls laid over the face: sliders and number fields drawn
// in the face's olive and cream, the same on every desktop theme.
#pragma once

class wxWindow;

namespace obrelle {

// Gives one slider or number field of the face that look. Only that control
// (and the parts GTK builds it from) changes: dialogs, their fields and every
// other window keep the desktop's theme. Call right after creating the
// control, before it is sized; GUI thread only.
void applyControlStyle(wxWindow* control);

} // namespace obrelle
