// The waveform overview's one pass over a loaded sound: frames reduced per CPU
// second, 16-bit and 24-bit. An hour at 44.1 kHz is 158,760,000 frames.
#include "display/WaveformSummary.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace obrelle;

constexpr int64_t kFrames = 44100 * 60;  // a minute of stereo sound

template <typename Sample>
void summarize(benchmark::State& bench)
{
    std::vector<Sample> samples(static_cast<std::size_t>(kFrames) * 2);
    uint32_t seed = 12345;
    for (Sample& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<Sample>(static_cast<int32_t>(seed) >> (32 - 8 * static_cast<int>(sizeof(Sample))));
    }
    for (auto _ : bench) {
        WaveformSummary summary = summarizeWaveform(samples.data(), kFrames, 500);
        benchmark::DoNotOptimize(summary.peak);
    }
    bench.SetItemsProcessed(bench.iterations() * kFrames);
}

void summarize16(benchmark::State& bench)
{
    summarize<int16_t>(bench);
}

void summarize24(benchmark::State& bench)
{
    summarize<int32_t>(bench);
}

BENCHMARK(summarize16)->Unit(benchmark::kMillisecond);
BENCHMARK(summarize24)->Unit(benchmark::kMillisecond);

} // namespace
