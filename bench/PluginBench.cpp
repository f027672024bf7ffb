// The plugin's run() against the program's own mix for the same work: the
// Default Preset's cloud of a ten-second 44.1 kHz noise file at the sound's
// rate, in 64-frame buffers. The program's mix is what its audio callback
// does (the stream's feed into the device's buffer); the plugin adds its gate
// and the host's float channels. Audio seconds per CPU second: for the
// plugin, how many instances one core keeps in real time.
#include "engine/GrainCallback.h"
#include "engine/stream/FeedOutput.h"
#include "plugin/PluginCore.h"
#include "source/SoundReader.h"

#include "NoiseSource.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace obrelle;

constexpr double kRate = 44100.0;
constexpr int64_t kFrames = 441000;
constexpr uint32_t kBlock = 64;
constexpr uint32_t kSeed = 7;

// The noise source as a 16-bit WAV file, for the plugin's reader.
class NoiseFile {
public:
    NoiseFile()
        : path_((std::filesystem::temp_directory_path() /
                 ("obrelle-bench-" + std::to_string(::getpid()) + ".wav")).string())
    {
        EngineState noise;
        loadNoise(noise, kBitDepth16, kFrames);
        SF_INFO info{};
        info.samplerate = static_cast<int>(kRate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        ok_ = file && sf_writef_short(file, noise.samples16.get(), kFrames) == kFrames;
        if (file)
            sf_close(file);
    }
    ~NoiseFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

// Buffers of kBlock frames for a tenth of a second of audio, per iteration.
constexpr long kBlocksPerIteration = static_cast<long>(kRate / 10.0) / kBlock + 1;

void countRealtime(benchmark::State& bench)
{
    const double audioSeconds = static_cast<double>(kBlocksPerIteration) * kBlock / kRate *
                                static_cast<double>(bench.iterations());
    bench.counters["realtime_factor"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

void programMix(benchmark::State& bench)
{
    const auto bitDepth = static_cast<int32_t>(bench.range(0));
    NoiseFile file;
    SourceSound source;
    std::string error;
    if (!file.ok() || !readSoundFile(file.path(), bitDepth, source, error)) {
        bench.SkipWithError("no noise file");
        return;
    }
    auto state = std::make_unique<EngineState>();
    state->samples16 = std::move(source.samples16);
    state->samples32 = std::move(source.samples32);
    prepareForSound(*state, ControlValues{}, source.frames, bitDepth);
    auto synth = std::make_unique<GrainSynth>();
    synth->setClock(1.0);
    synth->beginStream(kRate);
    synth->seed(kSeed);
    ViewExchange view;
    StreamFeed feed;
    feed.state = state.get();
    feed.synth = synth.get();
    feed.view = &view;
    FeedOutput output;
    if (!output.build(feed, kRate, kRate, bitDepth, kBlock)) {
        bench.SkipWithError("no feed");
        return;
    }
    std::vector<int32_t> out(2 * kBlock);
    for (long b = 0; b < static_cast<long>(kRate) / kBlock; ++b)
        feedFrames(feed, out.data(), kBlock, false);
    for (auto _ : bench) {
        for (long b = 0; b < kBlocksPerIteration; ++b)
            feedFrames(feed, out.data(), kBlock, false);
        benchmark::DoNotOptimize(out.data());
    }
    countRealtime(bench);
}

void pluginRun(benchmark::State& bench)
{
    const auto bitDepth = static_cast<int32_t>(bench.range(0));
    NoiseFile file;
    PluginControls controls;
    controls.bitDepth = bitDepth;
    controls.frames = kBlock;
    PluginCore core(kRate, kSeed);
    std::string error;
    std::unique_ptr<PluginSound> sound = file.ok() ? core.prepare(file.path(), controls, error) : nullptr;
    if (!sound) {
        bench.SkipWithError("no noise file");
        return;
    }
    core.install(std::move(sound));
    std::vector<float> left(kBlock), right(kBlock);
    for (long b = 0; b < static_cast<long>(kRate) / kBlock; ++b)
        core.run(controls, left.data(), right.data(), kBlock);
    for (auto _ : bench) {
        for (long b = 0; b < kBlocksPerIteration; ++b)
            core.run(controls, left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    countRealtime(bench);
}

BENCHMARK(programMix)->Arg(kBitDepth16)->Arg(kBitDepth24)->ArgNames({"depth"})->Unit(benchmark::kMicrosecond);
BENCHMARK(pluginRun)->Arg(kBitDepth16)->Arg(kBitDepth24)->ArgNames({"depth"})->Unit(benchmark::kMicrosecond);

} // namespace
