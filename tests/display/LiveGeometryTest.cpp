// Where the live view draws, without a display: columns that agree with the
// waveform's, the scan region, grain ticks, the scan line and the meter.
#include "display/LiveGeometry.h"

#include "display/WaveformSummary.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace obrelle {

std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << '(' << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ')';
}

namespace {

constexpr int kWidth = 500;

// A sample lands in the column whose part of the waveform holds its frame:
// checked against the overview's own reduction, which marks each frame.
TEST(LiveGeometry, ASampleLandsInTheColumnThatDrawsItsFrame)
{
    for (const int64_t frames : {1, 7, 499, 500, 501, 999, 1000, 44100}) {
        for (int64_t f = 0; f < frames; f += std::max<int64_t>(1, frames / 997)) {
            // A sound that is silent but for frame f: the overview's columns
            // with a non-zero range are the ones that show it.
            std::vector<int16_t> s(static_cast<std::size_t>(frames) * 2, 0);
            s[static_cast<std::size_t>(f) * 2] = 1000;
            const WaveformSummary summary = summarizeWaveform(s.data(), frames, kWidth);
            const int x = columnOfSample(static_cast<int32_t>(2 * f), static_cast<int32_t>(2 * frames), kWidth);
            ASSERT_EQ(columnOfSample(static_cast<int32_t>(2 * f + 1), static_cast<int32_t>(2 * frames), kWidth), x);
            ASSERT_GE(x, 0);
            ASSERT_LT(x, kWidth);
            ASSERT_EQ(summary.left[x].high, 1000) << frames << " frames, frame " << f << ", column " << x;
        }
    }
    EXPECT_EQ(columnOfSample(0, 2 * 123457, kWidth), 0);
    EXPECT_EQ(columnOfSample(2 * 123456, 2 * 123457, kWidth), kWidth - 1);
    EXPECT_EQ(columnOfSample(100, 0, kWidth), 0);  // no sound
    EXPECT_EQ(columnOfSample(-2, 2000, kWidth), 0);
    EXPECT_EQ(columnOfSample(4000, 2000, kWidth), kWidth - 1);  // past the end: the last column
}

TEST(LiveGeometry, TheRegionRunsBetweenStartAndEndEitherWay)
{
    const int32_t total = 2 * 1000;  // two frames per column
    const struct {
        int32_t start, end;
        int first, last;
    } cases[] = {
        {0, 1998, 0, 499},     // the whole sound
        {400, 1200, 100, 300}, // forward
        {1200, 400, 100, 300}, // backward: the same span
        {600, 600, 150, 150},  // Start equal to End: one column
    };
    for (const auto& c : cases) {
        const ColumnRange r = scanRegionColumns(c.start, c.end, total, kWidth);
        EXPECT_EQ(r.first, c.first) << c.start << ".." << c.end;
        EXPECT_EQ(r.last, c.last) << c.start << ".." << c.end;
    }
}

RgbRaster flat(Rgb c)
{
    RgbRaster r;
    r.width = kWidth;
    r.height = 200;
    r.rgb.resize(static_cast<std::size_t>(kWidth) * 200 * 3);
    for (std::size_t i = 0; i < r.rgb.size(); i += 3) {
        r.rgb[i] = c.r;
        r.rgb[i + 1] = c.g;
        r.rgb[i + 2] = c.b;
    }
    return r;
}

// One frame over a flat picture: dimmed outside the region, untouched in it;
// each grain a tick in its lane at its read position, the higher envelope
// showing where two meet; the scan line over all, per lane.
TEST(LiveGeometry, AFrameShowsRegionGrainsAndScanLine)
{
    const Rgb ground{158, 167, 54};
    const RgbRaster plain = flat(ground);
    const RgbRaster dim = dimmedRaster(plain);
    const Rgb dark = dimmed(ground);
    const int32_t total = 2 * 1000;
    const GrainMark marks[] = {
        {400, 1601, 1.0f},   // left column 100, right column 400
        {404, 1605, 0.25f},  // next to it, lower: hidden where they meet
        {1000, 1001, 0.0f},  // a new grain: the shortest tick
    };
    LiveFrame f;
    f.totalSamples = total;
    f.scanStart = 300;  // column 75
    f.scanEnd = 1700;   // column 425
    f.showScan = true;
    f.scanPosLeft = 900;    // column 225
    f.scanPosRight = 1301;  // column 325
    f.marks = marks;
    f.markCount = 3;
    RgbRaster out;
    composeLiveView(plain, dim, f, out);
    ASSERT_EQ(out.width, kWidth);
    ASSERT_EQ(out.height, 200);

    for (const int y : {0, 99, 100, 199}) {
        EXPECT_EQ(out.at(74, y), dark) << y;
        EXPECT_EQ(out.at(75, y), ground) << y;
        EXPECT_EQ(out.at(425, y), ground) << y;
        EXPECT_EQ(out.at(426, y), dark) << y;
    }
    // The scan line: the left lane at its column only, the right at its own.
    for (int y = 0; y < 100; ++y) {
        ASSERT_EQ(out.at(225, y), kScanLine) << y;
        ASSERT_EQ(out.at(225, 100 + y), ground) << y;
        ASSERT_EQ(out.at(325, 100 + y), kScanLine) << y;
    }
    // The full grain: a tick of the tallest height, bright, about y 50 and
    // y 150, three columns wide.
    const int tall = grainTickHeight(1.0f);
    EXPECT_EQ(tall, kGrainTickTallest);
    for (const int x : {99, 100, 101}) {
        EXPECT_EQ(out.at(x, 50 - tall / 2), grainShade(1.0f)) << x;
        EXPECT_EQ(out.at(x, 50 - tall / 2 + tall - 1), grainShade(1.0f)) << x;
        EXPECT_EQ(out.at(x, 50 - tall / 2 - 1), ground) << x;
        EXPECT_EQ(out.at(x, 50 + tall), ground) << x;
    }
    EXPECT_EQ(out.at(400, 150), grainShade(1.0f));
    // The quarter grain shows only beyond the full one's reach.
    EXPECT_EQ(out.at(102, 50), grainShade(0.25f));
    EXPECT_EQ(out.at(102, 50 - tall / 2), ground);
    EXPECT_EQ(out.at(402, 150), grainShade(0.25f));
    // The new grain: short and dark, in both lanes.
    EXPECT_EQ(out.at(250, 50), grainShade(0.0f));
    EXPECT_EQ(out.at(250, 50 - kGrainTickShortest / 2 - 1), ground);
    EXPECT_EQ(out.at(250, 150), grainShade(0.0f));
    EXPECT_NE(grainShade(0.0f), grainShade(1.0f));

    // Without grains (stopped) only the region and the line remain.
    f.marks = nullptr;
    f.markCount = 0;
    composeLiveView(plain, dim, f, out);
    EXPECT_EQ(out.at(100, 50), ground);
    EXPECT_EQ(out.at(225, 50), kScanLine);
    // Without a sound, the picture as it is.
    f.totalSamples = 0;
    composeLiveView(plain, dim, f, out);
    EXPECT_EQ(out.rgb, plain.rgb);
}

TEST(LiveGeometry, TheMeterReadsDecibelsBelowClippingAndFallsSlowly)
{
    EXPECT_FLOAT_EQ(peakToDb(1.0f), 0.0f);
    EXPECT_NEAR(peakToDb(0.5f), -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(peakToDb(0.0f), kMeterFloorDb);
    EXPECT_FLOAT_EQ(peakToDb(1e-9f), kMeterFloorDb);
    EXPECT_EQ(meterFill(0.0f, 152), 152);
    EXPECT_EQ(meterFill(3.0f, 152), 152);  // over the threshold: full, no further
    EXPECT_EQ(meterFill(kMeterFloorDb, 152), 0);
    EXPECT_EQ(meterFill(-24.0f, 152), 76);
    // A louder peak shows at once; a quieter one is approached at the fall rate.
    EXPECT_FLOAT_EQ(meterLevel(-40.0f, 1.0f, 0.033), 0.0f);
    EXPECT_NEAR(meterLevel(0.0f, 0.0f, 0.5), -0.5 * kMeterFallDbPerSecond, 1e-4);
    EXPECT_NEAR(meterLevel(-6.0f, 0.25f, 0.1), -8.4, 1e-4);
    EXPECT_NEAR(meterLevel(-6.0f, 0.25f, 1.0), -12.0412, 1e-3);  // stops at the new peak
    EXPECT_FLOAT_EQ(meterLevel(-47.0f, 0.0f, 10.0), kMeterFloorDb);
}

} // namespace
} // namespace obrelle
