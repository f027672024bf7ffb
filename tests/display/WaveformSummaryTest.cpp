// The waveform overview's reduction: per column and channel, the lowest and
// highest sample of the frames it covers, and the scaling to pixels.
#include "display/WaveformSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace obrelle {
namespace {

constexpr int kWidth = 500;

// A second of 44.1 kHz: left a full-level 1 kHz sine, right a half-level one.
std::vector<int16_t> sines()
{
    std::vector<int16_t> s;
    for (int f = 0; f < 44100; ++f) {
        const double phase = 2.0 * M_PI * 1000.0 * f / 44100.0;
        s.push_back(static_cast<int16_t>(std::lround(32767.0 * std::sin(phase))));
        s.push_back(static_cast<int16_t>(std::lround(16383.0 * std::sin(phase))));
    }
    return s;
}

TEST(WaveformSummary, AFullLevelSineSpansNearlyFullScaleInEveryColumn)
{
    const std::vector<int16_t> s = sines();
    const WaveformSummary summary = summarizeWaveform(s.data(), 44100, kWidth);
    EXPECT_EQ(summary.peak, 32767);
    ASSERT_EQ(summary.left.size(), 500u);
    ASSERT_EQ(summary.right.size(), 500u);
    const std::vector<ColumnSpan> left = columnSpans(summary.left, summary.peak);
    const std::vector<ColumnSpan> right = columnSpans(summary.right, summary.peak);
    for (int x = 0; x < kWidth; ++x) {
        EXPECT_LE(summary.left[x].low, -32600) << x;
        EXPECT_GE(summary.left[x].high, 32600) << x;
        EXPECT_LE(left[x].top, -99) << x;
        EXPECT_GE(left[x].bottom, 99) << x;
        // The half-level channel spans half the scale, no more.
        EXPECT_LE(right[x].top, -49) << x;
        EXPECT_GE(right[x].top, -50) << x;
        EXPECT_GE(right[x].bottom, 49) << x;
        EXPECT_LE(right[x].bottom, 50) << x;
    }
}

TEST(WaveformSummary, EveryFrameLiesInExactlyOneColumn)
{
    // 999 frames: column 0 covers frame 0, column 1 frames 1 and 2, and the
    // last column frames 997 and 998 (the sound's very end).
    const struct {
        int64_t frame;
        int column;
    } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {500, 250}, {996, 498}, {997, 499}, {998, 499}};
    for (const auto& c : cases) {
        std::vector<int32_t> s(2 * 999, 0);
        s[2 * c.frame] = 1000;
        s[2 * c.frame + 1] = -1000;
        const WaveformSummary summary = summarizeWaveform(s.data(), 999, kWidth);
        for (int x = 0; x < kWidth; ++x) {
            const bool here = x == c.column;
            EXPECT_EQ(summary.left[x].high, here ? 1000 : 0) << "frame " << c.frame << " column " << x;
            EXPECT_EQ(summary.right[x].low, here ? -1000 : 0) << "frame " << c.frame << " column " << x;
        }
    }
}

TEST(WaveformSummary, FewerFramesThanColumnsAndNoFrames)
{
    // Two frames: the left half of the columns shows frame 0, the right half frame 1.
    const std::vector<int16_t> two = {5, -3, -7, 9};
    const WaveformSummary summary = summarizeWaveform(two.data(), 2, kWidth);
    EXPECT_EQ(summary.peak, 9);
    EXPECT_EQ(summary.left[0].low, 5);
    EXPECT_EQ(summary.left[249].high, 5);
    EXPECT_EQ(summary.left[250].low, -7);
    EXPECT_EQ(summary.right[499].high, 9);

    const WaveformSummary empty = summarizeWaveform(static_cast<const int16_t*>(nullptr), 0, kWidth);
    EXPECT_EQ(empty.peak, 0);
    ASSERT_EQ(empty.left.size(), 500u);
    for (const ColumnSpan& span : columnSpans(empty.left, empty.peak)) {
        EXPECT_EQ(span.top, 0);
        EXPECT_EQ(span.bottom, 0);
    }
}

TEST(WaveformSummary, ScaleFollowsThePeakInSinglePrecision)
{
    // 16-bit, peak 32767: 32767 is 100 pixels, 16384 is 50, -32767 is -100.
    const std::vector<SampleRange> ranges16 = {{-32767, 32767}, {16384, 16384}};
    const std::vector<ColumnSpan> s16 = columnSpans(ranges16, 32767);
    EXPECT_EQ(s16[0].top, -100);
    EXPECT_EQ(s16[0].bottom, 100);
    EXPECT_EQ(s16[1].bottom, 50);

    // 24-bit: a peak of 2147483647 is 2^31 in single precision, so 99; the
    // most negative sample is a peak of 2^31 and reaches -100.
    const std::vector<int32_t> wide = {2147483647, INT32_MIN};
    const WaveformSummary summary = summarizeWaveform(wide.data(), 1, kWidth);
    EXPECT_EQ(summary.peak, 2147483648LL);
    EXPECT_EQ(columnSpans(summary.left, summary.peak)[0].bottom, 99);
    EXPECT_EQ(columnSpans(summary.right, summary.peak)[499].top, -100);
}

TEST(WaveformSummary, SpansJoinWhereTheSoundJumpsBetweenColumns)
{
    // A step up, a plateau, a step down: each jump is drawn in the column
    // where it lands, reaching back to the previous column.
    const std::vector<SampleRange> ranges = {{0, 0}, {80, 90}, {85, 85}, {-20, -10}};
    const std::vector<ColumnSpan> spans = columnSpans(ranges, 100);
    EXPECT_EQ(spans[0].top, 0);
    EXPECT_EQ(spans[0].bottom, 0);
    EXPECT_EQ(spans[1].top, 0);   // stretched up to the previous column
    EXPECT_EQ(spans[1].bottom, 90);
    EXPECT_EQ(spans[2].top, 85);  // within the previous span: its own
    EXPECT_EQ(spans[2].bottom, 85);
    EXPECT_EQ(spans[3].top, -20);
    EXPECT_EQ(spans[3].bottom, 85);  // stretched down to the previous column
}

} // namespace
} // namespace obrelle
