// What the live view costs the callback: one 64-frame buffer of a cloud of
// 4,096 live grains, rendered alone and rendered then published to the view
// exchange (with a reader taking snapshots meanwhile, as the GUI does).
#include "engine/EngineState.h"
#include "engine/GrainSynth.h"
#include "engine/ViewSnapshot.h"

#include "NoiseSource.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace obrelle;

constexpr double kRate = 44100.0;
constexpr int64_t kFrames = 441000;

struct Cloud {
    EngineState state;
    std::unique_ptr<GrainSynth> synth = std::make_unique<GrainSynth>();
    std::vector<int32_t> out = std::vector<int32_t>(2 * 1024);

    Cloud(std::size_t grains, int32_t bitDepth)
    {
        loadNoise(state, bitDepth, kFrames);
        ControlValues values;
        values.jitter = 30;
        values.scanRate = 75;
        prepareForSound(state, values, kFrames, bitDepth);
        // Long grains, one per 1-frame buffer until there are enough, then
        // no more starts: the cloud neither grows nor dies while measured.
        state.grainInterval = 0.0f;
        state.grainSize = 100000.0f;
        synth->beginStream(kRate);
        synth->seed(1);
        while (synth->liveGrains() < grains)
            synth->render(state, out.data(), 1);
        state.grainInterval = 1e9f;
    }
};

void mix(benchmark::State& bench, bool publish, int32_t bitDepth)
{
    const auto grains = static_cast<std::size_t>(bench.range(0));
    const auto frames = static_cast<unsigned long>(bench.range(1));
    Cloud cloud(grains, bitDepth);
    ViewExchange exchange;
    uint64_t taken = 0;
    uint64_t buffers = 0;
    for (auto _ : bench) {
        const BufferReport report = cloud.synth->render(cloud.state, cloud.out.data(), frames);
        if (publish) {
            publishView(exchange, *cloud.synth, cloud.state, cloud.out.data(), frames, report.overloaded);
            // The GUI takes one in about every 20 buffers (30 frames a second).
            if (++buffers % 20 == 0 && exchange.take())
                ++taken;
        }
        benchmark::DoNotOptimize(cloud.out.data());
    }
    bench.counters["snapshots_taken"] = static_cast<double>(taken);
}

// The publishing alone, on the same cloud: its share of the mix's time is
// the view's cost to the callback.
void publishOnly(benchmark::State& bench)
{
    const auto grains = static_cast<std::size_t>(bench.range(0));
    const auto frames = static_cast<unsigned long>(bench.range(1));
    Cloud cloud(grains, kBitDepth16);
    cloud.synth->render(cloud.state, cloud.out.data(), frames);
    ViewExchange exchange;
    uint64_t buffers = 0;
    for (auto _ : bench) {
        publishView(exchange, *cloud.synth, cloud.state, cloud.out.data(), frames, false);
        if (++buffers % 20 == 0)
            benchmark::DoNotOptimize(exchange.take());
    }
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Both in one run: blocks of buffers mixed alone and blocks mixed and
// published, alternately, each block timed on the thread's own CPU clock.
// Other load on the machine then weighs on both alike, and the clock is read
// only twice a block, so that its system call neither costs nor disturbs
// the caches much. view_share_percent is what publishing adds to the mix.
void viewShare(benchmark::State& bench, int32_t bitDepth)
{
    const auto grains = static_cast<std::size_t>(bench.range(0));
    const auto frames = static_cast<unsigned long>(bench.range(1));
    Cloud cloud(grains, bitDepth);
    ViewExchange exchange;
    constexpr int kBlock = 100;
    double alone = 0.0;
    double published = 0.0;
    uint64_t buffers = 0;
    for (auto _ : bench) {
        const double t0 = threadSeconds();
        for (int b = 0; b < kBlock; ++b)
            cloud.synth->render(cloud.state, cloud.out.data(), frames);
        const double t1 = threadSeconds();
        for (int b = 0; b < kBlock; ++b) {
            const BufferReport report = cloud.synth->render(cloud.state, cloud.out.data(), frames);
            publishView(exchange, *cloud.synth, cloud.state, cloud.out.data(), frames, report.overloaded);
            if (++buffers % 20 == 0)
                benchmark::DoNotOptimize(exchange.take());
        }
        const double t2 = threadSeconds();
        alone += t1 - t0;
        published += t2 - t1;
    }
    const double n = static_cast<double>(bench.iterations()) * kBlock;
    bench.counters["mix_us"] = 1e6 * alone / n;
    bench.counters["mix_and_publish_us"] = 1e6 * published / n;
    bench.counters["view_share_percent"] = 100.0 * (published - alone) / alone;
}

void viewShare16(benchmark::State& bench) { viewShare(bench, kBitDepth16); }
void viewShare24(benchmark::State& bench) { viewShare(bench, kBitDepth24); }

void mix16(benchmark::State& bench) { mix(bench, false, kBitDepth16); }
void mixAndPublish16(benchmark::State& bench) { mix(bench, true, kBitDepth16); }
void mix24(benchmark::State& bench) { mix(bench, false, kBitDepth24); }
void mixAndPublish24(benchmark::State& bench) { mix(bench, true, kBitDepth24); }

void cloud(benchmark::internal::Benchmark* b)
{
    b->Args({4096, 64})->ArgNames({"grains", "frames"})->Unit(benchmark::kMicrosecond)->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(viewShare16)->Apply(cloud);
BENCHMARK(viewShare24)->Apply(cloud);
BENCHMARK(publishOnly)->Apply(cloud);
BENCHMARK(mix16)->Apply(cloud);
BENCHMARK(mixAndPublish16)->Apply(cloud);
BENCHMARK(mix24)->Apply(cloud);
BENCHMARK(mixAndPublish24)->Apply(cloud);

} // namespace
