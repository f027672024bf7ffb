// The look of the controls laid over the face: sliders and number fields drawn
// in the face's olive and cream, the same on every desktop theme.
#pragma once

namespace obrelle {

// Installs the style for this program's windows. Call once the toolkit runs.
void applyControlStyle();

} // namespace obrelle
