// The plugin's engine, without any host: the cloud of one loaded sound made
// at the sound's rate in buffers of the chosen size, converted to the host's
// rate by the stream's own feed, gated by notes or the play switch, and
// swapped for another sound without a click. The LV2 glue (Lv2Plugin.cpp)
// only hands it ports, notes and sounds; the tests drive it directly.
#pragma once

#include "engine/EngineState.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"
#include "engine/Realtime.h"
#include "engine/ViewSnapshot.h"
#include "engine/stream/FeedOutput.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace obrelle {

// What the host's control ports say, read once per run.
struct PluginControls {
    ControlValues values;
    bool limiter = false;
    bool playing = true;
    bool gate = false;        // notes gate the cloud; otherwise `playing` does
    int32_t frames = 64;      // the engine's frames per buffer
    int32_t bitDepth = kBitDepth16;
};

// The engine's frames per buffer nearest `value` among the program's buffer
// sizes; its bit depth for the port's 16 or 24.
int32_t pluginFramesFor(float value) noexcept;
int32_t pluginBitDepthFor(float value) noexcept;

// One loaded sound with everything that plays it: built off the audio thread
// (PluginCore::prepare), played by one core, destroyed off the audio thread.
struct PluginSound {
    std::string path;
    int32_t sampleRate = 0;
    int64_t frames = 0;
    int32_t bitDepth = kBitDepth16;
    int32_t engineFrames = 64;
    EngineState state;
    GrainSynth synth;
    ViewExchange view;       // its dropout count only: no view is published
    StreamFeed feed;
    FeedOutput output;
    ControlValues applied;   // the values the engine holds
    bool started = false;    // rendered at least once
};

class PluginCore {
public:
    // Blocks of any length are taken in pieces of at most this many frames.
    static constexpr uint32_t kMaxPiece = 8192;
    // The fade that opens and closes the gate and ends a sound swapped out.
    static constexpr double kFadeSeconds = 0.01;

    PluginCore(double hostRate, uint32_t seed);
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;
    ~PluginCore();

    double hostRate() const { return hostRate_; }
    // The seed every sound's cloud starts from. Set it only while run() is not called.
    uint32_t seed() const { return seed_; }
    void setSeed(uint32_t seed) { seed_ = seed; }

    // Off the audio thread: reads `path` with the program's reader, at the
    // width and in the buffers `controls` ask for, and builds what plays it
    // at the host's rate. Null, with the user's message in `error`, when it
    // cannot (the reader's messages, or the converter's).
    std::unique_ptr<PluginSound> prepare(const std::string& path, const PluginControls& controls,
                                         std::string& error) const;

    // Off the audio thread while run() is not called (instantiation, state
    // restore): plays `sound` (null: nothing) from now on, in place of the
    // one playing, which is returned, and of any offered.
    std::unique_ptr<PluginSound> install(std::unique_ptr<PluginSound> sound);

    // Audio thread: `sound` replaces the playing one once that has faded
    // out (at once when nothing plays). An offer not yet taken up is retired.
    void offer(PluginSound* sound) noexcept OBRELLE_REALTIME;
    // Audio thread: a sound no longer used, to be destroyed off the audio
    // thread; null when none waits.
    PluginSound* takeRetired() noexcept OBRELLE_REALTIME;

    // Audio thread: the sound playing (null: none).
    const PluginSound* playing() const noexcept { return current_; }
    // Audio thread: true once when `controls` ask for another width or
    // buffer size than the playing (or offered) sound was built for: the
    // caller then prepares it again.
    bool needsRebuild(const PluginControls& controls) noexcept OBRELLE_REALTIME;

    // Audio thread: MIDI notes, for the gate.
    void noteOn(uint8_t channel, uint8_t note) noexcept OBRELLE_REALTIME;
    void noteOff(uint8_t channel, uint8_t note) noexcept OBRELLE_REALTIME;
    void allNotesOff() noexcept OBRELLE_REALTIME;
    bool notesHeld() const noexcept { return held_.any(); }

    // Audio thread: `frames` frames of each channel, any number.
    void run(const PluginControls& controls, float* left, float* right, uint32_t frames) noexcept OBRELLE_REALTIME;

private:
    void retire(PluginSound* sound) noexcept OBRELLE_REALTIME;
    void applyControls(PluginSound& sound, const PluginControls& controls) noexcept OBRELLE_REALTIME;
    void runPiece(const PluginControls& controls, float* left, float* right, uint32_t frames) noexcept
        OBRELLE_REALTIME;

    double hostRate_;
    uint32_t seed_;
    double fadeStep_;
    PluginSound* current_ = nullptr;
    PluginSound* pending_ = nullptr;
    std::array<PluginSound*, 8> retired_{};
    std::size_t retiredCount_ = 0;
    float level_ = 0.0f;              // the gate's gain
    int32_t askedFrames_ = 0;         // what the sounds are built (or being rebuilt) for
    int32_t askedBitDepth_ = 0;
    std::bitset<16 * 128> held_;
    std::unique_ptr<int32_t[]> scratch_;  // one piece, interleaved, in the engine's width
};

} // namespace obrelle
