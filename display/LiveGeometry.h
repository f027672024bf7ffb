// Where the live view puts things over the 500 x 200 waveform, and how the
// face's peak meter reads: plain arithmetic, without the toolkit, so that it
// can be checked offline. Columns follow the waveform's own: column x shows
// the frames from x * frames / width up to (x + 1) * frames / width.
#pragma once

#include "display/WaveformSummary.h"
#include "engine/ViewSnapshot.h"

#include <cstddef>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace obrelle {

// The column that shows a sample index (left or right sample of a frame) of
// a sound of totalSamples samples, in a view `width` columns wide; 0 when
// there is no sound.
int columnOfSample(int32_t sampleIndex, int32_t totalSamples, int width);

// The scan region's columns, first <= last, both inclusive: from Start to
// End, or from End to Start when End lies before it (a backward scan).
struct ColumnRange {
    int first = 0;
    int last = 0;
    bool contains(int x) const { return x >= first && x <= last; }
};
ColumnRange scanRegionColumns(int32_t scanStart, int32_t scanEnd, int32_t totalSamples, int width);

// One grain drawn in its lane: a vertical tick at its read position, taller
// and brighter the higher its envelope, centred on the lane's centre line.
struct GrainTick {
    int x = 0;
    int top = 0;
    int height = 0;
};
constexpr int kGrainTickShortest = 4;
constexpr int kGrainTickTallest = 64;
constexpr int kGrainTickWidth = 3;
int grainTickHeight(float envelope);
GrainTick grainTick(int32_t sampleIndex, float envelope, int32_t totalSamples, int laneCentre, int width);

struct Rgb {
    unsigned char r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Rgb& o) const { return !(*this == o); }
};
// A grain's colour: dark amber at envelope 0, bright amber at 1.
Rgb grainShade(float envelope);
// The waveform outside the scan region: the picture's colour at this share.
constexpr int kDimPercent = 50;
Rgb dimmed(Rgb c);

constexpr Rgb kScanLine{255, 255, 240};
// The waveform picture's ground and trace.
constexpr Rgb kWaveGround{158, 167, 54};
constexpr Rgb kWaveLine{224, 227, 195};

// A picture as rows of RGB bytes, top row first, as the toolkit's images hold it.
struct RgbRaster {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // width x height x 3
    Rgb at(int x, int y) const
    {
        const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return Rgb{p[0], p[1], p[2]};
    }
};
RgbRaster dimmedRaster(const RgbRaster& picture);

// What one frame of the view shows over the waveform.
struct LiveFrame {
    int32_t totalSamples = 0;  // of the sound shown; 0: the picture alone
    int32_t scanStart = 0;
    int32_t scanEnd = 0;
    bool showScan = false;
    int32_t scanPosLeft = 0;
    int32_t scanPosRight = 0;
    const GrainMark* marks = nullptr;  // none while stopped
    std::size_t markCount = 0;
    bool frozen = false;  // a live buffer that holds still
};

// Draws the frame into `out` (sized like the pictures): the waveform, dimmed
// outside the scan region; in each lane, for each column, the tick of the
// grain with the highest envelope there (it covers the others, being the
// tallest), kGrainTickWidth wide; the scan line over everything, each lane at its channel's column.
void composeLiveView(const RgbRaster& plain, const RgbRaster& dim, const LiveFrame& frame, RgbRaster& out);

// The picture of a live buffer of `capacity` frames, `written` frames
// having arrived, from its overview: drawn by age as a loaded sound's is
// drawn by place (the oldest frame the ring can hold at the left, the newest
// at the right; what has not arrived yet is the bare centre line), each
// lane's span at a fixed scale that keeps it in its lane: a full-scale
// sample reaches the lane's edge, 50 pixels from its centre line. The chunk
// extremes come from `chunkAt(n)`, chunk n covering arrivals n x chunkFrames
// onwards.
template <typename ChunkAt>
void drawLiveBuffer(RgbRaster& out, int width, int height, int64_t written, int64_t capacity, int64_t chunkFrames,
                    ChunkAt chunkAt);

// The peak meter reads in decibels below the clip light's threshold, from
// kMeterFloorDb (empty) to 0 (full). A peak of 1 is the threshold itself.
constexpr float kMeterFloorDb = -48.0f;
float peakToDb(float peak);
// The level shown after `seconds` more: a new peak shows at once, a lower
// one is approached falling kMeterFallDbPerSecond, as meters do.
constexpr float kMeterFallDbPerSecond = 24.0f;
float meterLevel(float shownDb, float peak, double seconds);
// Pixels of a meter `height` tall lit at that level.
int meterFill(float levelDb, int height);

// Paints the picture of a waveform from each lane's column ranges (see
// columnSpans) onto a raster `width` x `height`: the ground, both centre
// lines, and each column's span.
void paintWaveform(RgbRaster& out, int width, int height, const WaveformSummary& summary);

template <typename ChunkAt>
void drawLiveBuffer(RgbRaster& out, int width, int height, int64_t written, int64_t capacity, int64_t chunkFrames,
                    ChunkAt chunkAt)
{
    WaveformSummary summary;
    summary.peak = 2 * 32767;  // 100 pixels: full scale at 50
    summary.left.resize(static_cast<std::size_t>(width));
    summary.right.resize(static_cast<std::size_t>(width));
    const int64_t oldest = written - capacity;  // arrival shown at the left edge (may not exist)
    for (int x = 0; x < width && capacity > 0; ++x) {
        const int64_t first = std::max<int64_t>(oldest + x * capacity / width, 0);
        const int64_t last = oldest + (x + 1) * capacity / width - 1;
        if (last < first || last >= written)
            continue;
        SampleRange l{INT32_MAX, INT32_MIN}, r{INT32_MAX, INT32_MIN};
        for (int64_t n = first / chunkFrames; n <= last / chunkFrames; ++n) {
            const auto c = chunkAt(n);
            l.low = std::min<int32_t>(l.low, c.leftLow);
            l.high = std::max<int32_t>(l.high, c.leftHigh);
            r.low = std::min<int32_t>(r.low, c.rightLow);
            r.high = std::max<int32_t>(r.high, c.rightHigh);
        }
        summary.left[static_cast<std::size_t>(x)] = l;
        summary.right[static_cast<std::size_t>(x)] = r;
    }
    paintWaveform(out, width, height, summary);
}

} // namespace obrelle
