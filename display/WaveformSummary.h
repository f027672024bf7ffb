// The overview of a loaded sound, reduced once when it is loaded: for each
// column of the waveform view and each channel, the lowest and highest sample
// of the frames that column covers. Standard library only, so that it can be
// checked without a display.
#pragma once

#include <cstdint>
#include <vector>

namespace obrelle {

struct SampleRange {
    int32_t low = 0;
    int32_t high = 0;
};

struct WaveformSummary {
    int64_t peak = 0;               // largest magnitude of any sample, both channels
    std::vector<SampleRange> left;  // one per column
    std::vector<SampleRange> right;
};

// Reads `frames` interleaved stereo frames once. Column x covers the frames
// from x * frames / width up to (not including) (x + 1) * frames / width, so
// every frame lies in exactly one column; with fewer frames than columns, a
// column covers the single frame x * frames / width. Without frames every
// range is 0 to 0.
WaveformSummary summarizeWaveform(const int16_t* samples, int64_t frames, int width);
WaveformSummary summarizeWaveform(const int32_t* samples, int64_t frames, int width);

// The picture's two lanes, each kLaneHeight high: the left channel drawn
// about y 50, the right about y 150.
constexpr int kLeftLaneCentre = 50;
constexpr int kRightLaneCentre = 150;
constexpr int kLaneHeight = 100;

// One column of a trace in pixels from its channel's centre line, positive
// downwards (a positive sample is drawn below the line); top <= bottom.
struct ColumnSpan {
    int top = 0;
    int bottom = 0;
};

// The spans of one channel, scaled so that `peak` (taken in single precision)
// is 100 pixels; each value is truncated toward zero. Where the sound moves
// further between two columns than within them, a span is stretched to meet
// the previous column's, so the trace stays one joined line.
std::vector<ColumnSpan> columnSpans(const std::vector<SampleRange>& ranges, int64_t peak);

} // namespace obrelle
