// The overview of a loaded sound: one column per step of frames, the left
// channel about y 50 and the right about y 150.
#pragma once

#include <wx/bitmap.h>

#include <cstdint>
#include <vector>

namespace obrelle {

struct WaveColumn {
    int top;     // left channel, pixels from its centre line (positive is down)
    int bottom;  // right channel
};

constexpr int kWaveformWidth = 500;
constexpr int kWaveformHeight = 200;

// The 500 columns for `frames` interleaved stereo frames: the sample of frame
// x * (frames / 500), scaled so that the sound's largest magnitude is 100.
std::vector<WaveColumn> waveformColumns(const int16_t* samples, int64_t frames);
std::vector<WaveColumn> waveformColumns(const int32_t* samples, int64_t frames);

// Draws the columns as two traces over their centre lines.
wxBitmap drawWaveformBitmap(const std::vector<WaveColumn>& columns);

} // namespace obrelle
