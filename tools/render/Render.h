// The offline renderer: the cloud a live stream would play for a sound and
// settings, rendered buffer by buffer through the engine and written as a
// recording of that stream would be.
#pragma once

#include "engine/EngineState.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace obrelle {

struct RenderOptions {
    std::string input;
    std::string output;
    ControlValues controls;
    bool limiter = false;
    int32_t bitDepth = kBitDepth16;
    int32_t framesPerBuffer = 64;
    double seconds = 10.0;
    int64_t frames = -1;  // when set, overrides seconds
    bool seeded = false;
    uint32_t seed = 0;
    double clockStart = 1.0;
    // --preset: its values stand in for every control, and the limiter, not
    // given as an option of its own.
    std::string preset;
    unsigned given = 0;  // the options given: a bit for each control, one for --limiter
    bool version = false;  // --version: say which, render nothing
    // --live: INPUT arrives as a live input would, one buffer of frames
    // before each buffer renders (silence once it ends), into a ring of
    // liveSeconds; from the first buffer at or after freezeAt seconds (when
    // >= 0) the ring is frozen.
    bool live = false;
    double liveSeconds = 10.0;
    double freezeAt = -1.0;
};

struct PresetTable;

// Takes the values of options.preset from `table` (read from `file`, named in
// messages) for the controls and the limiter not given explicitly. False, with
// the reason and the names there are, for a name the table lacks.
bool applyRenderPreset(RenderOptions& options, const PresetTable& table, const std::string& file,
                       std::string& error);

// Parses the command line (without the program name). On a bad option, or an
// output name whose format it does not write, returns false with a message in
// `error`. Sets `help` for --help, options.version for --version.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& options, bool& help,
                        std::string& error);

std::string renderUsage();

// The libsndfile container the output's name asks for (SF_FORMAT_WAV, _FLAC or
// _AIFF); false, with the reason, for a name whose format it does not write.
bool outputContainerFor(const std::string& output, int& container, std::string& error);

// False, with the reason, when the output cannot be written at all: it is the
// input under any name, it is something other than a regular file (a folder,
// a device, a named pipe, a socket), its folder does not exist, or its name
// picks no format it writes.
bool checkRenderOutput(const RenderOptions& options, std::string& error);

struct RenderSummary {
    int64_t frames = 0;
    int64_t buffers = 0;
    std::size_t peakGrains = 0;
    bool overloaded = false;
    bool grainsSkipped = false;
    double seconds = 0.0;   // wall time spent
    int32_t sampleRate = 0;
    uint32_t seed = 0;      // the random seed used: given or from the clock
};

// Renders to options.output through a temporary file beside it
// (WholeFile), so a failure leaves no half-written file; the finished
// file replaces only a regular file (putInPlace). `progress` (may be empty) gets the fraction done.
bool renderToFile(const RenderOptions& options, RenderSummary& summary, std::string& error,
                  const std::function<void(double)>& progress = {});

// How many frames and buffers a render of `options` at `sampleRate` produces:
// the fewest whole buffers that cover the length asked.
int64_t renderBufferCount(const RenderOptions& options, int32_t sampleRate);

} // namespace obrelle
