// The overview of a loaded sound in the 500 x 200 view: per column, the span
// from the lowest to the highest sample it covers, the left channel about
// y 50 and the right about y 150.
#pragma once

#include "display/WaveformSummary.h"

#include <wx/bitmap.h>

namespace obrelle {

constexpr int kWaveformWidth = 500;
constexpr int kWaveformHeight = 200;

// Draws a summary made for kWaveformWidth columns: both centre lines, and
// each column's span of each channel as a vertical line.
wxBitmap drawWaveformBitmap(const WaveformSummary& summary);

} // namespace obrelle
