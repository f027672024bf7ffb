// Loading a long sound: the reader the program and the renderer use, against
// bare libsndfile reads into a buffer allocated once, at both sample widths:
// one from new[] (4 KiB pages), and the baseline, an anonymous mapping aligned
// to 2 MiB and advised for transparent huge pages.
// The time benchmarks load the whole file per iteration; the peak-memory ones
// load it once in a child process and compare the child's peak resident size
// (getrusage) with the sample buffer the load yields.
#include "source/SoundReader.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace obrelle;

constexpr int kRate = 44100;
constexpr int64_t kFrames = int64_t{60} * 60 * kRate;  // one hour of stereo 16-bit: 635 MB

// The hour of sound, written once per run into /tmp and removed at exit.
class LongSound {
public:
    LongSound() : path_("/tmp/obrelle-load-bench-" + std::to_string(getpid()) + ".wav")
    {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (!f) {
            std::fprintf(stderr, "cannot write %s: %s\n", path_.c_str(), sf_strerror(nullptr));
            std::exit(1);
        }
        constexpr int64_t chunk = 1 << 16;
        std::vector<short> data(2 * chunk);
        uint32_t seed = 1;
        for (int64_t done = 0; done < kFrames; done += chunk) {
            const int64_t n = std::min(chunk, kFrames - done);
            for (int64_t i = 0; i < 2 * n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                data[static_cast<std::size_t>(i)] = static_cast<short>(static_cast<int32_t>(seed) >> 18);
            }
            sf_writef_short(f, data.data(), n);
        }
        sf_close(f);
    }
    ~LongSound() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const std::string& longSound()
{
    static const LongSound sound;
    return sound.path();
}

// The baseline: the library reads every frame into a buffer sized once from
// the header.
template <typename T>
int64_t directRead(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return 0;
    std::unique_ptr<T[]> buffer(new T[static_cast<std::size_t>(info.frames) * 2]);
    sf_count_t got;
    if constexpr (sizeof(T) == 2)
        got = sf_readf_short(f, buffer.get(), info.frames);
    else
        got = sf_readf_int(f, buffer.get(), info.frames);
    benchmark::DoNotOptimize(buffer.get());
    sf_close(f);
    return got;
}

// The baseline: the same read into a buffer that takes a page fault per 2 MiB
// rather than per 4 KiB, where the kernel grants huge pages.
template <typename T>
int64_t hugePageRead(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return 0;
    constexpr std::size_t huge = std::size_t{2} << 20;
    const std::size_t bytes = (static_cast<std::size_t>(info.frames) * 2 * sizeof(T) + huge - 1) / huge * huge;
    void* mapped = mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        sf_close(f);
        return 0;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    T* buffer = reinterpret_cast<T*>((start + huge - 1) / huge * huge);
    madvise(buffer, bytes, MADV_HUGEPAGE);
    sf_count_t got;
    if constexpr (sizeof(T) == 2)
        got = sf_readf_short(f, buffer, info.frames);
    else
        got = sf_readf_int(f, buffer, info.frames);
    benchmark::DoNotOptimize(buffer);
    sf_close(f);
    munmap(mapped, bytes + huge);
    return got;
}

int64_t readerLoad(const std::string& path, int32_t bitDepth)
{
    SourceSound sound;
    std::string error;
    if (!readSoundFile(path, bitDepth, sound, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 0;
    }
    benchmark::DoNotOptimize(sound.samples16.get());
    benchmark::DoNotOptimize(sound.samples32.get());
    return sound.frames;
}

enum Loader { huge16, huge24, direct16, direct24, reader16, reader24 };

int64_t load(Loader loader)
{
    switch (loader) {
    case huge16:
        return hugePageRead<short>(longSound());
    case huge24:
        return hugePageRead<int>(longSound());
    case direct16:
        return directRead<short>(longSound());
    case direct24:
        return directRead<int>(longSound());
    case reader16:
        return readerLoad(longSound(), 2);
    case reader24:
        return readerLoad(longSound(), 3);
    }
    return 0;
}

int64_t bufferBytes(Loader loader)
{
    return kFrames * 2 * (loader == huge16 || loader == direct16 || loader == reader16 ? 2 : 4);
}

void wholeFile(benchmark::State& state, Loader loader)
{
    longSound();
    for (auto _ : state) {
        if (load(loader) != kFrames) {
            state.SkipWithError("the load fell short");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bufferBytes(loader));
}

long residentKilobytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One load in a fresh child: its peak resident size above what it held
// before the load, against the buffer's size, and the page faults it took.
void peakMemory(benchmark::State& state, Loader loader)
{
    longSound();
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(pipeEnds[0]);
            const long before = residentKilobytes();
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const long faultsBefore = usage.ru_minflt + usage.ru_majflt;
            const bool complete = load(loader) == kFrames;
            getrusage(RUSAGE_SELF, &usage);
            const long result[2] = {complete ? usage.ru_maxrss - before : -1,
                                    usage.ru_minflt + usage.ru_majflt - faultsBefore};
            _exit(write(pipeEnds[1], result, sizeof result) == sizeof result ? 0 : 1);
        }
        close(pipeEnds[1]);
        long result[2] = {-1, 0};
        const bool got = read(pipeEnds[0], result, sizeof result) == sizeof result;
        close(pipeEnds[0]);
        waitpid(child, nullptr, 0);
        if (!got || result[0] < 0) {
            state.SkipWithError("the child's load failed");
            return;
        }
        const double bufferMB = static_cast<double>(bufferBytes(loader)) / 1e6;
        const double peakMB = static_cast<double>(result[0]) * 1024.0 / 1e6;
        state.counters["buffer_MB"] = bufferMB;
        state.counters["peak_MB"] = peakMB;
        state.counters["peak_per_buffer"] = peakMB / bufferMB;
        state.counters["page_faults"] = static_cast<double>(result[1]);
    }
}

// huge: the bare library read into huge pages (the baseline); direct: the bare
// library read into new[]; reader: readSoundFile. 16: int16 samples; 24: the
// 24-bit mode's int32 samples.
const bool registered = [] {
    const std::pair<const char*, Loader> loaders[] = {{"huge16", huge16},     {"direct16", direct16},
                                                      {"reader16", reader16}, {"huge24", huge24},
                                                      {"direct24", direct24}, {"reader24", reader24}};
    for (const auto& [name, loader] : loaders) {
        benchmark::RegisterBenchmark((std::string("wholeFile/") + name).c_str(), wholeFile, loader)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark((std::string("peakMemory/") + name).c_str(), peakMemory, loader)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    return true;
}();

} // namespace
