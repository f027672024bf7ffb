// Grain engine throughput: grain-frames (one grain mixed into one output frame)
// per CPU second for fixed clouds, and the real-time factor of the densest
// cloud the controls allow at every buffer size.
#include "engine/EngineState.h"
#include "engine/GrainSynth.h"
#include "engine/LiveSource.h"

#include "NoiseSource.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace obrelle;

constexpr double kRate = 44100.0;
constexpr int64_t kFrames = 441000;  // ten seconds of source

// A cloud of exactly `grains` live grains that neither grows nor dies while
// measured: long grains, started one per 1-frame buffer, then no more starts.
void fixedCloud(benchmark::State& bench, int32_t bitDepth)
{
    const auto grains = static_cast<std::size_t>(bench.range(0));
    const auto frames = static_cast<unsigned long>(bench.range(1));
    EngineState state;
    loadNoise(state, bitDepth, kFrames);
    prepareForSound(state, ControlValues{}, kFrames, bitDepth);
    state.grainInterval = 0.0f;
    state.grainSize = 100000.0f;
    auto synth = std::make_unique<GrainSynth>();
    synth->beginStream(kRate);
    synth->seed(1);
    std::vector<int32_t> out(2 * 1024);
    while (synth->liveGrains() < grains)
        synth->render(state, out.data(), 1);
    state.grainInterval = 1e9f;

    for (auto _ : bench) {
        synth->render(state, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    bench.counters["grain_frames_per_s"] = benchmark::Counter(
        static_cast<double>(grains * frames) * static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}

void fixedCloud16(benchmark::State& bench) { fixedCloud(bench, kBitDepth16); }
void fixedCloud24(benchmark::State& bench) { fixedCloud(bench, kBitDepth24); }

// GrainRate 100 and GrainSize 100: a one-second grain starts in every buffer.
void densestCloud(benchmark::State& bench, int32_t bitDepth)
{
    const auto frames = static_cast<unsigned long>(bench.range(0));
    EngineState state;
    loadNoise(state, bitDepth, kFrames);
    ControlValues values;
    values.grainRate = 100;
    values.grainSize = 100;
    prepareForSound(state, values, kFrames, bitDepth);
    auto synth = std::make_unique<GrainSynth>();
    synth->beginStream(kRate);
    synth->seed(1);
    std::vector<int32_t> out(2 * 1024);
    // Past the first second the cloud is at its steady size.
    const long warmBuffers = static_cast<long>(1.05 * kRate) / static_cast<long>(frames) + 1;
    for (long b = 0; b < warmBuffers; ++b)
        synth->render(state, out.data(), frames);

    const long buffersPerIteration = static_cast<long>(kRate / 10.0) / static_cast<long>(frames) + 1;
    for (auto _ : bench) {
        for (long b = 0; b < buffersPerIteration; ++b)
            synth->render(state, out.data(), frames);
        benchmark::DoNotOptimize(out.data());
    }
    const double audioSeconds =
        static_cast<double>(buffersPerIteration) * static_cast<double>(frames) / kRate * static_cast<double>(bench.iterations());
    // Audio seconds per CPU second: at or above 1 keeps up with real time.
    bench.counters["realtime_factor"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    bench.counters["live_grains"] = static_cast<double>(synth->liveGrains());
}

void densestCloud16(benchmark::State& bench) { densestCloud(bench, kBitDepth16); }
void densestCloud24(benchmark::State& bench) { densestCloud(bench, kBitDepth24); }

// The densest cloud at 64-frame buffers from a file source (0) and from a
// live input (1): ten seconds of ring, one buffer of input written before
// every buffer, the grains kept to the frames held. The live source's cost is
// the difference.
void liveAgainstFile(benchmark::State& bench)
{
    const bool live = bench.range(0) == 1;
    const auto bitDepth = static_cast<int32_t>(bench.range(1));
    constexpr unsigned long kBuffer = 64;
    ControlValues values;
    values.grainRate = 100;
    values.grainSize = 100;
    EngineState state;
    EngineState noise;
    loadNoise(noise, bitDepth, kFrames);
    LiveSource source;
    if (live) {
        state.bitDepth = bitDepth;
        if (!source.prepare(state, values, LiveSource::ringFramesFor(10.0, kRate), bitDepth, kBuffer,
                            LiveSource::ringFramesFor(LiveSource::kSeamSeconds, kRate))) {
            bench.SkipWithError("no memory for the ring");
            return;
        }
    } else {
        loadNoise(state, bitDepth, kFrames);
        prepareForSound(state, values, kFrames, bitDepth);
    }
    const void* input = bitDepth == kBitDepth16 ? static_cast<const void*>(noise.samples16.get())
                                                : static_cast<const void*>(noise.samples32.get());
    const std::size_t frameBytes = bitDepth == kBitDepth16 ? 4 : 8;
    int64_t arrived = 0;
    auto synth = std::make_unique<GrainSynth>();
    synth->beginStream(kRate);
    synth->seed(1);
    std::vector<int32_t> out(2 * kBuffer);
    auto buffer = [&] {
        if (live) {
            if (arrived + static_cast<int64_t>(kBuffer) > kFrames)
                arrived = 0;
            source.push(static_cast<const unsigned char*>(input) + static_cast<std::size_t>(arrived) * frameBytes,
                        kBuffer);
            arrived += static_cast<int64_t>(kBuffer);
        }
        synth->render(state, out.data(), kBuffer);
    };
    // Past the first ten seconds the ring is full and the cloud steady.
    for (long b = 0; b < static_cast<long>(10.5 * kRate) / static_cast<long>(kBuffer); ++b)
        buffer();
    const long buffersPerIteration = static_cast<long>(kRate / 10.0) / static_cast<long>(kBuffer) + 1;
    for (auto _ : bench) {
        for (long b = 0; b < buffersPerIteration; ++b)
            buffer();
        benchmark::DoNotOptimize(out.data());
    }
    const double audioSeconds = static_cast<double>(buffersPerIteration) * static_cast<double>(kBuffer) / kRate *
                                static_cast<double>(bench.iterations());
    bench.counters["realtime_factor"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    bench.counters["live_grains"] = static_cast<double>(synth->liveGrains());
}

void cloudSizes(benchmark::internal::Benchmark* b)
{
    for (const int64_t grains : {16, 256, 4096, 16384})
        b->Args({grains, 64});
}

void bufferSizes(benchmark::internal::Benchmark* b)
{
    for (int64_t frames = 1; frames <= 1024; frames *= 2)
        b->Arg(frames);
}

BENCHMARK(fixedCloud16)->Apply(cloudSizes)->ArgNames({"grains", "frames"});
BENCHMARK(fixedCloud24)->Apply(cloudSizes)->ArgNames({"grains", "frames"});
BENCHMARK(densestCloud16)->Apply(bufferSizes)->ArgNames({"frames"})->Unit(benchmark::kMillisecond);
BENCHMARK(densestCloud24)->Apply(bufferSizes)->ArgNames({"frames"})->Unit(benchmark::kMillisecond);
BENCHMARK(liveAgainstFile)
    ->Args({0, kBitDepth16})
    ->Args({1, kBitDepth16})
    ->Args({0, kBitDepth24})
    ->Args({1, kBitDepth24})
    ->ArgNames({"live", "depth"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
