/*
 * Reduces interleaved stereo samples to each column's lowest and highest sample per channel, plus
 * the largest magnitude seen. It then turns one channel's ranges into pixel spans. One template
 * serves both sample widths. columnSpans takes its peak from the same summary, so the loudest
 * sample lands 100 pixels from its lane centre.
 */
#include "display/WaveformSummary.h"

#include "engine/Convert.h"

#include <algorithm>

namespace obrelle {

namespace {

template <typename Sample>
WaveformSummary summarize(const Sample* samples, int64_t frames, int width)
{
    WaveformSummary summary;
    // Both channels get width entries even without frames, so a drawing always has every column. A
    // negative width gives none.
    summary.left.assign(static_cast<std::size_t>(std::max(width, 0)), SampleRange{});
    summary.right = summary.left;
    if (frames <= 0)
        return summary;
    for (int x = 0; x < width; ++x) {
        // With 10 frames over 4 columns, begins are 0, 2, 5, 7 and ends 2, 5, 7, 10. With 3 frames
        // over 5 columns, columns 0 and 1 both read frame 0, because end is raised to begin + 1.
        const int64_t begin = x * frames / width;
        const int64_t end = std::max(begin + 1, (x + 1) * frames / width);
        Sample lowL = samples[2 * begin], highL = lowL;
        Sample lowR = samples[2 * begin + 1], highR = lowR;
        for (int64_t f = begin + 1; f < end; ++f) {
            const Sample l = samples[2 * f];
            const Sample r = samples[2 * f + 1];
            lowL = std::min(lowL, l);
            highL = std::max(highL, l);
            lowR = std::min(lowR, r);
            highR = std::max(highR, r);
        }
        summary.left[x] = SampleRange{lowL, highL};
        summary.right[x] = SampleRange{lowR, highR};
        for (const Sample s : {lowL, highL, lowR, highR})
            summary.peak = std::max(summary.peak, magnitude(s));
    }
    return summary;
}

} // namespace

WaveformSummary summarizeWaveform(const int16_t* samples, int64_t frames, int width)
{
    return summarize(samples, frames, width);
}

WaveformSummary summarizeWaveform(const int32_t* samples, int64_t frames, int width)
{
    return summarize(samples, frames, width);
}

std::vector<ColumnSpan> columnSpans(const std::vector<SampleRange>& ranges, int64_t peak)
{
    std::vector<ColumnSpan> spans(ranges.size());
    const float p = static_cast<float>(peak);
    // A silent sound (peak 0) leaves every span 0 to 0 instead of dividing by zero.
    if (p == 0.0f)
        return spans;
    auto scaled = [p](int32_t s) { return truncToInt32(static_cast<double>(s) / static_cast<double>(p) * 100.0); };
    ColumnSpan previous;
    for (std::size_t x = 0; x < ranges.size(); ++x) {
        const ColumnSpan own{scaled(ranges[x].low), scaled(ranges[x].high)};
        ColumnSpan drawn = own;
        if (x > 0) {
            // Joins use the previous column's own span, not its stretched one, so stretching never
            // carries on. For example, own {10, 20} followed by own {-5, 0} draws {-5, 10}.
            drawn.top = std::min(drawn.top, previous.bottom);
            drawn.bottom = std::max(drawn.bottom, previous.top);
        }
        spans[x] = drawn;
        previous = own;
    }
    return spans;
}

} // namespace obrelle
