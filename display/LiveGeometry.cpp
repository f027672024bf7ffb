/*
 * Turns sample positions into view columns and builds the live view's pixels from plain arithmetic
 * on RgbRaster. composeLiveView starts from the dimmed picture, copies the scan region back from
 * the plain one, then draws each lane's grain ticks and finally the scan lines, so each later step
 * covers the earlier ones. paintWaveform builds a waveform picture from a summary's column ranges,
 * and the meter functions turn a linear peak into decibels, a falling display level and a pixel
 * fill.
 */
#include "display/LiveGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace obrelle {

int columnOfSample(int32_t sampleIndex, int32_t totalSamples, int width)
{
    // Samples are interleaved stereo, so a frame is two samples; an odd trailing sample is
    // ignored.
    const int64_t frames = totalSamples / 2;
    if (frames <= 0 || width <= 0)
        return 0;
    // Dividing by two gives the frame for either channel's sample, and out-of-range indices are
    // pinned to the first or last frame.
    const int64_t frame = std::clamp<int64_t>(sampleIndex / 2, 0, frames - 1);
    // The last column whose first frame, x * frames / width, is not past it.
    const int64_t x = ((frame + 1) * width - 1) / frames;
    return static_cast<int>(std::clamp<int64_t>(x, 0, width - 1));
}

ColumnRange scanRegionColumns(int32_t scanStart, int32_t scanEnd, int32_t totalSamples, int width)
{
    const int a = columnOfSample(scanStart, totalSamples, width);
    const int b = columnOfSample(scanEnd, totalSamples, width);
    // Ordering the two columns makes a backward scan, with End before Start, yield the same kind
    // of range as a forward one.
    return ColumnRange{std::min(a, b), std::max(a, b)};
}

int grainTickHeight(float envelope)
{
    const float e = std::clamp(envelope, 0.0f, 1.0f);
    // Envelope 0 gives 4 pixels, 1 gives 64, and 0.5 gives 4 + 30 = 34. Values outside 0..1 are
    // clamped first.
    return kGrainTickShortest +
           static_cast<int>(std::lround(e * static_cast<float>(kGrainTickTallest - kGrainTickShortest)));
}

GrainTick grainTick(int32_t sampleIndex, float envelope, int32_t totalSamples, int laneCentre, int width)
{
    const int height = grainTickHeight(envelope);
    return GrainTick{columnOfSample(sampleIndex, totalSamples, width), laneCentre - height / 2, height};
}

Rgb grainShade(float envelope)
{
    const float e = std::clamp(envelope, 0.0f, 1.0f);
    auto mix = [e](int dark, int bright) {
        return static_cast<unsigned char>(std::lround(static_cast<float>(dark) + e * static_cast<float>(bright - dark)));
    };
    // At envelope 0 this is (120, 60, 20) and at 1 it is (255, 170, 40), interpolated per channel.
    return Rgb{mix(120, 255), mix(60, 170), mix(20, 40)};
}

namespace {

unsigned char dim(unsigned char v)
{
    // The byte is promoted to int before the multiply, so 255 * 50 cannot overflow; it becomes
    // 127.
    return static_cast<unsigned char>(v * kDimPercent / 100);
}

} // namespace

Rgb dimmed(Rgb c)
{
    return Rgb{dim(c.r), dim(c.g), dim(c.b)};
}

RgbRaster dimmedRaster(const RgbRaster& picture)
{
    RgbRaster out = picture;
    for (unsigned char& v : out.rgb)
        v = dim(v);
    return out;
}

namespace {

void put(RgbRaster& r, int x, int y, Rgb c)
{
    // Pixels outside the raster are dropped, so ticks and lines near the edges are clipped rather
    // than written out of bounds.
    if (x < 0 || y < 0 || x >= r.width || y >= r.height)
        return;
    unsigned char* p = &r.rgb[(static_cast<std::size_t>(y) * r.width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

void drawLane(RgbRaster& out, const LiveFrame& f, bool left, int centre)
{
    const int width = out.width;
    // The highest envelope in each column; below zero: no grain there.
    std::vector<float> top(static_cast<std::size_t>(width), -1.0f);
    for (std::size_t i = 0; i < f.markCount; ++i) {
        const GrainMark& m = f.marks[i];
        const int x = columnOfSample(left ? m.left : m.right, f.totalSamples, width);
        // A negative envelope clamps to 0, so such a grain still marks its column above the -1
        // "empty" value.
        top[x] = std::max(top[x], std::clamp(m.envelope, 0.0f, 1.0f));
    }
    // Each tick is kGrainTickWidth columns wide, centred on its grain's
    // column; where ticks meet, the higher envelope shows.
    const int reach = kGrainTickWidth / 2;
    for (int x = 0; x < width; ++x) {
        float e = -1.0f;
        // With a width of 3 the reach is 1, so column x shows the highest envelope among columns x
        // - 1 to x + 1, clipped at the view's edges.
        for (int n = std::max(0, x - reach); n <= std::min(width - 1, x + reach); ++n)
            e = std::max(e, top[n]);
        if (e < 0.0f)
            continue;
        const int height = grainTickHeight(e);
        const Rgb c = grainShade(e);
        // The tick covers `height` rows starting half its height above the lane's centre; a
        // 34-pixel tick runs from centre - 17 to centre + 16.
        for (int y = centre - height / 2; y < centre - height / 2 + height; ++y)
            put(out, x, y, c);
    }
}

} // namespace

void composeLiveView(const RgbRaster& plain, const RgbRaster& dim, const LiveFrame& f, RgbRaster& out)
{
    out.width = plain.width;
    out.height = plain.height;
    // With no sound there are no positions to map, so the undimmed picture is shown as it is.
    if (f.totalSamples <= 0) {
        out.rgb = plain.rgb;
        return;
    }
    // `plain` and `dim` are expected to have the same size, because their rows are copied by the
    // same byte offsets.
    out.rgb = dim.rgb;
    const ColumnRange region = scanRegionColumns(f.scanStart, f.scanEnd, f.totalSamples, plain.width);
    const std::size_t rowBytes = static_cast<std::size_t>(plain.width) * 3;
    // Both region ends are inclusive, hence the + 1.
    const std::size_t span = static_cast<std::size_t>(region.last - region.first + 1) * 3;
    for (int y = 0; y < plain.height; ++y) {
        const std::size_t at = y * rowBytes + static_cast<std::size_t>(region.first) * 3;
        std::memcpy(&out.rgb[at], &plain.rgb[at], span);
    }
    // Marks are null while stopped, and then neither lane gets ticks.
    if (f.marks) {
        drawLane(out, f, true, kLeftLaneCentre);
        drawLane(out, f, false, kRightLaneCentre);
    }
    if (f.showScan) {
        const int xl = columnOfSample(f.scanPosLeft, f.totalSamples, plain.width);
        const int xr = columnOfSample(f.scanPosRight, f.totalSamples, plain.width);
        // The left channel's line runs down the upper lane's rows and the right channel's down the
        // lower lane's, each at its own column.
        for (int y = 0; y < kLaneHeight; ++y) {
            put(out, xl, y, kScanLine);
            put(out, xr, kLaneHeight + y, kScanLine);
        }
    }
}

void paintWaveform(RgbRaster& out, int width, int height, const WaveformSummary& summary)
{
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) {
        out.rgb[i] = kWaveGround.r;
        out.rgb[i + 1] = kWaveGround.g;
        out.rgb[i + 2] = kWaveGround.b;
    }
    auto trace = [&](const std::vector<SampleRange>& ranges, int centre) {
        // The centre line is drawn in every column, including columns that have no span.
        for (int x = 0; x < width; ++x)
            put(out, x, centre, kWaveLine);
        const std::vector<ColumnSpan> spans = columnSpans(ranges, summary.peak);
        // Only columns that are both in the summary and inside the raster get a span; spans give
        // offsets from the lane's centre line.
        for (int x = 0; x < static_cast<int>(spans.size()) && x < width; ++x)
            for (int y = centre + spans[x].top; y <= centre + spans[x].bottom; ++y)
                put(out, x, y, kWaveLine);
    };
    trace(summary.left, kLeftLaneCentre);
    trace(summary.right, kRightLaneCentre);
}

float peakToDb(float peak)
{
    // The negated test also sends NaN, zero and negative peaks to the floor.
    if (!(peak > 0.0f))
        return kMeterFloorDb;
    // A peak of 1 gives 0 dB and 0.5 gives about -6 dB; anything below -48 dB reads as the floor.
    return std::max(kMeterFloorDb, 20.0f * std::log10(peak));
}

float meterLevel(float shownDb, float peak, double seconds)
{
    const float now = peakToDb(peak);
    const float fallen = shownDb - static_cast<float>(seconds) * kMeterFallDbPerSecond;
    // If the shown level is -10 dB and the new peak reads -20 dB, 0.25 seconds later the level is
    // -10 - 6 = -16 dB, and it keeps falling until it reaches the peak or the floor.
    return std::max({now, fallen, kMeterFloorDb});
}

int meterFill(float levelDb, int height)
{
    // At -12 dB the share is 36 / 48 = 0.75, which lights 114 of a 152-pixel bar.
    const float share = std::clamp((levelDb - kMeterFloorDb) / -kMeterFloorDb, 0.0f, 1.0f);
    return static_cast<int>(std::lround(share * static_cast<float>(height)));
}

} // namespace obrelle
