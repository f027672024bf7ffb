// What the window shows of the running cloud: the scan, a sample of the live
// grains and the output's peak, published by the audio callback once per
// buffer and read by a GUI timer. The exchange is a triple buffer: the writer
// never waits, and the reader gets the latest whole snapshot or none.
#pragma once

#include "engine/LiveOverview.h"
#include "engine/Realtime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace obrelle {

class GrainSynth;
struct EngineState;

// One grain as the view draws it: where each channel reads now (sample
// indices, jitter included, wrapped into the sound) and its envelope.
struct GrainMark {
    int32_t left;
    int32_t right;
    float envelope;
};

struct ViewSnapshot {
    // Grains drawn at most: past this a sample spread evenly over the list
    // (and so over the grains' ages) stands for the cloud: of `live` grains,
    // the k-th mark is grain k * live / min(live, kMaxMarks).
    static constexpr std::size_t kMaxMarks = 256;

    uint64_t buffer = 0;  // buffers published before this one
    // A live source: the positions below (the scan, its window and the
    // marks) are then places in the ring drawn by age, the oldest frame the
    // ring can hold at 0 and the newest at the end (sample index
    // 2 x capacity - 2), so frames not yet arrived lie at the start.
    bool live = false;
    bool frozen = false;
    int64_t liveWritten = 0;  // frames written into the ring so far
    int64_t liveHeld = 0;     // of them, those it holds
    int32_t totalSamples = 0;
    int32_t scanStart = 0;
    int32_t scanEnd = 0;
    int32_t scanPosLeft = 0;
    int32_t scanPosRight = 0;
    uint32_t liveGrains = 0;  // all of them, not only the marks
    uint32_t markCount = 0;
    // Largest output sample since the snapshot the reader last took, as a
    // fraction of the clip light's threshold; 1 or more: it overloaded.
    float peak = 0.0f;
    GrainMark marks[kMaxMarks];
};

class ViewExchange {
public:
    ViewExchange() = default;
    ViewExchange(const ViewExchange&) = delete;
    ViewExchange& operator=(const ViewExchange&) = delete;

    // Writer only (the audio thread): the slot to fill, then publish() it.
    ViewSnapshot& writeSlot() noexcept { return slots_[back_]; }
    void publish() noexcept OBRELLE_REALTIME;
    // Writer only: the peak of the last snapshot published when the reader
    // has not taken it yet (else 0), to carry into the next one, so that the
    // view loses no peak to a skipped frame.
    float unseenPeak() const noexcept OBRELLE_REALTIME;

    // Reader only (the GUI thread): the newest snapshot, or null when
    // nothing was published since the last call.
    const ViewSnapshot* take() noexcept;
    // Reader only: the snapshot last taken (null before the first).
    const ViewSnapshot* latest() const noexcept { return taken_ ? &slots_[front_] : nullptr; }

    // The live ring's overview, kept by the same callback.
    LiveOverview overview;

    // Callbacks that ran late or were told the device ran dry. The callback
    // adds; the GUI reads it (and counts from a base of its own).
    std::atomic<uint64_t> dropouts{0};

private:
    static constexpr unsigned kFresh = 4;  // on the middle index: not taken yet
    ViewSnapshot slots_[3];
    std::atomic<unsigned> middle_{1};
    unsigned back_ = 0;   // writer's
    unsigned front_ = 2;  // reader's
    bool taken_ = false;
    uint64_t published_ = 0;
};

// Fills the exchange's write slot from the synth after it rendered `frames`
// frames of `output` (the engine's format) for `state`, and publishes it.
// `overloaded` is what the render reported.
void publishView(ViewExchange& exchange, const GrainSynth& synth, const EngineState& state, const void* output,
                 unsigned long frames, bool overloaded) noexcept OBRELLE_REALTIME;

// The exchange the live stream's callback publishes to. Touch it on the GUI
// thread first, so that it is built there.
ViewExchange& processView();

} // namespace obrelle
