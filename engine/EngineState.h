// The record shared by the GUI thread and the audio callback, and the arithmetic
// that turns a control value (0..100, or anything a preset file holds) into the
// engine's units.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace obrelle {

class FrameRing;
class LiveSource;

// Bit-depth codes: the sound-file library's PCM_16 and PCM_24 subtype codes.
constexpr int32_t kBitDepth16 = 2;
constexpr int32_t kBitDepth24 = 3;

// How a sample buffer is given back: by `release`, told the number of samples
// it was made for, or with delete[] when that is null (the default, for a
// buffer from new[]). The loader takes large buffers from the system in its
// own way and says so here; the engine only holds them.
template <typename T>
struct SampleRelease {
    void (*release)(T*, std::size_t) = nullptr;
    std::size_t count = 0;

    void operator()(T* samples) const
    {
        if (release)
            release(samples, count);
        else
            delete[] samples;
    }
};

// An interleaved stereo sample buffer and its way back. Give a buffer from
// new[] as SampleBuffer<T>(new T[n]), not through reset() on a buffer that
// held a loaded sound: reset() keeps the old way back.
template <typename T>
using SampleBuffer = std::unique_ptr<T[], SampleRelease<T>>;

struct EngineState {
    // Source samples, interleaved stereo; only the one matching bitDepth is set.
    // Written by the loader while the stream is stopped; read by the callback.
    SampleBuffer<int16_t> samples16;
    SampleBuffer<int32_t> samples32;

    // Scan position and its carried fraction. The loader writes them while the
    // stream is stopped; otherwise only the callback touches them.
    int32_t scanPosLeft = 0;
    int32_t scanPosRight = 0;
    float scanPhase = 0.0f;

    // Samples in the buffer (frames x 2). Loader only, stream stopped.
    int32_t totalSamples = 0;

    // The live source whose ring the sample buffer is, or null for a loaded
    // sound. Set by LiveSource::prepare and cleared by prepareForSound, both
    // while the stream is stopped.
    LiveSource* live = nullptr;

    // Parameters: written by the GUI thread at any time, read by the callback
    // once per buffer. Relaxed order is enough: each is one whole value.
    std::atomic<float> grainSize{0.0f};      // seconds
    std::atomic<float> grainInterval{0.0f};  // seconds between grain starts

    // Stream time of the last grain start; 0.0 means none yet. Loader (stopped)
    // and callback.
    double lastGrainTime = 0.0;

    std::atomic<float> jitter{0.0f};      // fraction of the whole buffer
    std::atomic<float> scanRate{0.0f};    // source frames per output frame
    std::atomic<float> ampLevel{0.0f};    // gain on the mix
    std::atomic<float> bufferRate{0.0f};  // grain read speed
    std::atomic<int32_t> scanStart{0};    // sample index, even
    std::atomic<int32_t> scanEnd{0};      // sample index, even

    // Set and cleared by the GUI thread; sampled once per callback. Set only
    // once recordRing and recordDropped are in place.
    std::atomic<bool> recording{false};
    // Where the callback copies each recorded buffer, and where it counts the
    // frames of a buffer that found no room. Written by the GUI thread while
    // recording is false.
    FrameRing* recordRing = nullptr;
    std::atomic<uint64_t>* recordDropped = nullptr;
    // Callbacks between sampling `recording` and their last use of the ring:
    // ending a recording waits for this to fall to zero.
    std::atomic<int> callbacksInFlight{0};

    // Engine sample width (kBitDepth16 or kBitDepth24). Loader, stream stopped.
    int32_t bitDepth = kBitDepth16;

    // Set by the callback on overload, cleared by the GUI thread.
    std::atomic<bool> clipFlag{false};
    // Written by the GUI thread, read by the callback.
    std::atomic<bool> limiterOn{false};

    // The main window, as an opaque reference: the engine never calls into it.
    void* window = nullptr;

    // Callback only (starts at 1.0, never reset).
    float limiterGain = 1.0f;

    // The callback's request to repaint the clip indicator: it only stores true
    // here; a GUI timer exchanges it back to false and repaints.
    std::atomic<bool> clipRepaintRequested{false};
};

// The single-precision constants of the control arithmetic, widened to double.
constexpr double kOneHundredth = static_cast<double>(0.01f);
constexpr double kOneFiftieth = static_cast<double>(0.02f);
constexpr double kTwoTwentyFifths = static_cast<double>(0.08f);

// 0 at 0, 1.0 at 50, 3.0 at 75, 5.0 at 100; v > 50 takes the steeper branch.
double speedCurve(int32_t v);

// Engine values for a control value, exactly as stored in the engine fields.
float grainIntervalFor(int32_t v);
float grainSizeFor(int32_t v);
float jitterFor(int32_t v);
float speedFor(int32_t v);
// Index of the left sample of frame floor(frames x v x 0.01), kept even and
// saturated to the 32-bit range (hand-edited presets can hold any value).
int32_t scanIndexFor(int32_t totalSamples, int32_t v);

// The engine side of the apply operations: each writes one engine field.
void applyGrainRate(EngineState& state, int32_t v);
void applyGrainSize(EngineState& state, int32_t v);
void applyBufferRate(EngineState& state, int32_t v);
void applyScanRate(EngineState& state, int32_t v);
void applyJitter(EngineState& state, int32_t v);
void applyAmpLevel(EngineState& state, int32_t v);
void applyStart(EngineState& state, int32_t v);
void applyEnd(EngineState& state, int32_t v);

// The eight control values in one record, as the window, presets and the
// renderer hold them.
struct ControlValues {
    int32_t start = 0;
    int32_t end = 100;
    int32_t grainRate = 50;
    int32_t grainSize = 20;
    int32_t bufferRate = 50;
    int32_t scanRate = 50;
    int32_t jitter = 10;
    int32_t ampLevel = 50;
};

// Sets the engine for a newly read sound of `frames` frames, as the loader does:
// the six rate, size and level setters, totalSamples, Start and End, the scan
// position, the grain timing and bitDepth; the source is no longer live. The
// sample buffer must already be in place and the stream stopped; a recording
// under way is the caller's to end.
void prepareForSound(EngineState& state, const ControlValues& values, int64_t frames, int32_t bitDepth);

} // namespace obrelle
