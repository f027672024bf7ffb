// Reads a sound file into interleaved stereo samples of the engine's width.
// Shared by the program's loader and the offline renderer.
#pragma once

#include "engine/EngineState.h"

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace obrelle {

// A sound in memory: frames x 2 samples, left at even and right at odd indices.
// Only the buffer matching the width it was read in is set.
struct SourceSound {
    SampleBuffer<int16_t> samples16;
    SampleBuffer<int32_t> samples32;
    int64_t frames = 0;
    int32_t sampleRate = 0;
    int32_t bitDepth = 2;
};

// A buffer of `count` samples, not initialised; null when memory runs out.
// Below kHugePageBytes it comes from the heap. From there up it is an
// anonymous mapping aligned to 2 MiB and advised for transparent huge pages
// (madvise MADV_HUGEPAGE), which its deleter unmaps: reading a long sound into
// it then costs a page fault per 2 MiB rather than per 4 KiB. Where the
// kernel's transparent huge pages are off ("never"), the advice does nothing
// and the mapping takes ordinary pages. Either way pages are taken only as
// samples are written into them.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
template <typename T>
SampleBuffer<T> allocateSamples(std::size_t count);

// The engine indexes samples with 32-bit integers.
constexpr int64_t kMaxSoundFrames = (int64_t{1} << 30) - 1;

enum class ReadStatus {
    ok,
    noFrames,     // the file holds no audio
    tooLong,      // kMaxSoundFrames exceeded
    noMemory,     // the sample buffer could not be allocated
    cancelled,    // the progress callback asked to stop
};

// Told, on the reading thread, before each chunk is read, how many frames
// have arrived of those the header announced; returning false cancels the
// read. Between calls lies at most a few megabytes of reading.
using ReadProgress = std::function<bool(int64_t done, int64_t announced)>;

// Opens a sound file for reading. Only a regular file (links followed) is
// opened: a FIFO would hold the caller until something wrote into it, and a
// device may deliver without end. Anything else is refused before it is
// opened. Returns null on failure, with the reason in `reason`.
SNDFILE* openSoundFile(const std::string& path, SF_INFO& info, std::string& reason);

// Checks the file's description before anything is allocated.
ReadStatus checkSoundInfo(const SF_INFO& info);

// Reads every frame of an open file (positioned anywhere: it seeks to the
// start). Mono is spread to both channels; of more channels the first two are
// left and right. Integer formats go through the library's integer conversion;
// floating-point files are scaled here, so that full scale maps to full scale.
// The sound is as long as the frames the file delivers, which a damaged or
// hostile file may make shorter than its header announces. The header's
// length is believed only as far as the file's size bears it out (for formats
// that store samples uncompressed); beyond that, memory is taken as the frames
// arrive. On any status but ok, `sound` holds no samples.
ReadStatus readSoundFrames(SNDFILE* file, const SF_INFO& info, int32_t bitDepth, SourceSound& sound,
                           const ReadProgress& progress = {});

// Opens (through openSoundFile), reads and closes a file. On failure returns
// false with a message for the user in `error`.
bool readSoundFile(const std::string& path, int32_t bitDepth, SourceSound& sound, std::string& error,
                   const ReadProgress& progress = {});

// The same for a sound file held in memory (read through libsndfile's virtual
// I/O): what the fuzzer drives, with the code the loader uses.
bool readSoundMemory(const void* data, std::size_t size, int32_t bitDepth, SourceSound& sound, std::string& error);

// The user's messages for each status (ok gives an empty string).
std::string readStatusMessage(ReadStatus status);

} // namespace obrelle
