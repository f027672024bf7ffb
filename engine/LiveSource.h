// A live source: the last N seconds of an input, held in the engine's sample
// buffer as a ring, granulated as a loaded sound is.
//
// Who does what:
// - The GUI thread calls prepare() while no stream runs. It makes the ring (all
//   the memory the live source will ever use) in the engine's sample buffer and
//   points EngineState::live here. Loading a file (prepareForSound) points it
//   back to null.
// - The audio callback hands in the frames that arrived with push() or
//   pushMono(), in the engine's format and at the engine's rate. GrainSynth::
//   render writes them into the ring just before it renders the buffer, at
//   most one engine buffer's worth per buffer, in the same callback: the writer
//   and the grains' readers share one thread, so the ring needs no lock.
// - Frames wait between push() and the buffers that write them: a host block
//   arrives at once, and a rate converter for the device makes the engine
//   render several buffers at a time. What waits beyond that is a backlog
//   that would delay every frame for as long as the stream runs: frames that
//   stay waiting for a whole stretch (as many frames rendered as the pending
//   room holds), beyond one buffer's worth, are written out over the next
//   buffers, one buffer's worth extra each.
// - The GUI sets and clears `freeze` at any time; the callback samples it once
//   per buffer.
//
// The ring in the engine's terms: totalSamples is 2 x capacity, and grains and
// the scan read it by physical sample index exactly as they read a file, their
// positions wrapping at its end. What changes is where they may read:
//
// Start and End (ages). Frame k of the ring counted from the oldest frame held
// (0) to the newest: Start and End pick the window of k from
// filled x value / 100 (filled: the frames held, which grows until the ring
// first fills; only the frames that have arrived count). 0 is the oldest frame,
// 100 the newest.
//
// The scan runs through that window as it runs through a file, at Scan Rate's
// speed over the sound itself, while the sound ages by one frame per frame
// under it. So at Scan Rate still the scan stays on the same sound and follows
// it as it ages; at speed 1 (Scan Rate 50) it stays at one age (a fixed delay).
// Forward (Start below End): past End it goes back to Start, as with a file;
// a scan that the aging sound has carried out past Start (older than the
// window) goes to the newest frame of the window. Backward: at End or below it
// goes back to Start. Equal: it stays at that age.
//
// The write-head rule. No grain reads a frame that has not arrived, nor a
// frame overwritten during its life:
// - Kept back: a new grain is placed, at or before the age its scan position and
//   jitter give, so that its whole path over its expected life (Grain Size,
//   Buffer Rate, one engine buffer of input per engine buffer) and a fade
//   after it stays within the frames held: a grain faster than real time
//   starts far enough from the newest frame not to reach it; a slower one
//   starts far enough from the oldest not to be overtaken by the writer.
// - Shortened: before every buffer each grain's next reads are checked against
//   what the buffer's input will write, looking a fade (kFadeSeconds) beyond
//   the buffer: whether or not more input comes, it must not read past the
//   newest frame nor onto a frame being overwritten. A grain that fails
//   leaves the list and fades out linearly over kFadeSeconds, at the rate it
//   has been reading, so it ends before reaching the edge and without a
//   click. With less room than that (a grain placed where no placement fits,
//   or one on the frames Unfreeze is about to write) the fade is as long as
//   the room, and only a grain with no room at all is cut. Shortening happens
//   only when no placement fits (the ring is shorter than the grain's path),
//   when Grain Size or Buffer Rate changes while it plays, at Unfreeze for
//   grains on the frames about to be written, or when the input stops coming.
// - Frozen: nothing is written, the ring is a still sound that grains loop
//   through as through a file, and no grain is shortened (one already fading
//   finishes its fade).
//
// Unfreeze resumes writing where it stopped. The first seamFrames frames
// written are crossfaded from the frozen sound read backwards from its newest
// frame (so the join is continuous) to the input, so the seam makes no click.
#pragma once

#include "engine/EngineState.h"
#include "engine/Realtime.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace obrelle {

class GrainSynth;

class LiveSource {
public:
    static constexpr double kDefaultSeconds = 10.0;
    // The unfreeze crossfade.
    static constexpr double kSeamSeconds = 0.01;
    // The fade that ends a shortened grain: long enough to end without a
    // click, short enough that keeping it in reserve holds grains back from
    // the newest frame by hardly more (144 frames at 48 kHz).
    static constexpr double kFadeSeconds = 0.003;

    // GUI thread, no stream running. Replaces the engine's sound with an empty
    // ring of ringFrames (> 0) stereo frames in bitDepth's sample format, sets
    // the controls as a load does (prepareForSound) and points state.live here.
    // pendingFrames: the most frames that may wait between push() and the
    // buffers that write them (at least one host buffer plus one engine
    // buffer). seamFrames: the unfreeze crossfade. Frozen is cleared. False,
    // with nothing changed, when memory runs out.
    bool prepare(EngineState& state, const ControlValues& values, int64_t ringFrames, int32_t bitDepth,
                 std::size_t pendingFrames, int64_t seamFrames);

    // Audio thread. Frames that arrived, interleaved stereo (push) or one
    // channel that fills both lanes (pushMono), int16_t for 16-bit engines and
    // int32_t otherwise. They wait until the next buffers render. Returns the
    // frames taken: those past the pending room are dropped and counted.
    std::size_t push(const void* frames, std::size_t count) noexcept OBRELLE_REALTIME;
    std::size_t pushMono(const void* samples, std::size_t count) noexcept OBRELLE_REALTIME;

    // Set by the GUI thread (the Freeze command), read by the callback once
    // per buffer. While set, arriving frames are discarded.
    std::atomic<bool> freeze{false};

    // For any thread: frames written into the ring since prepare, frames held
    // (written, at most the capacity), frames dropped for want of pending room,
    // and whether the last buffer rendered was frozen (once it says so, the
    // ring holds still and every frame written before can be read).
    int64_t writtenFrames() const noexcept { return written_.load(std::memory_order_relaxed); }
    int64_t heldFrames() const noexcept { return filled_.load(std::memory_order_relaxed); }
    uint64_t droppedFrames() const noexcept { return dropped_.load(std::memory_order_relaxed); }
    // Frames that have arrived and wait to be written, as of the last push or
    // buffer: how far behind its input the engine renders.
    std::size_t waitingFrames() const noexcept { return waiting_.load(std::memory_order_relaxed); }
    bool frozen() const noexcept { return frozenShown_.load(std::memory_order_acquire); }
    int64_t capacityFrames() const noexcept { return capacity_; }
    // The content index (arrival number, 0 = the first frame written) the
    // scan is on: the view shows it against writtenFrames(). Callback only.
    int64_t scanFrame() const noexcept { return scanFrame_; }
    // Ring capacity for `seconds` at `sampleRate`, at least one frame.
    static int64_t ringFramesFor(double seconds, double sampleRate) noexcept;

private:
    friend class GrainSynth;

    // Callback only, from render(): how many pending frames this buffer
    // writes (none while frozen; maxFrames at most, twice that while a
    // backlog is written out), then the writing.
    std::size_t beginBuffer(std::size_t maxFrames, bool frozen) noexcept OBRELLE_REALTIME;
    void write(EngineState& state, std::size_t count) noexcept OBRELLE_REALTIME;
    template <typename T>
    void writeFrames(T* ring, std::size_t count) noexcept OBRELLE_REALTIME;
    template <typename T>
    std::size_t takeIn(const T* from, std::size_t count, bool mono) noexcept OBRELLE_REALTIME;

    int64_t capacity_ = 0;  // frames
    int32_t bitDepth_ = kBitDepth16;
    std::vector<int16_t> pending16_;
    std::vector<int32_t> pending32_;
    std::size_t pendingCapacity_ = 0;  // frames
    std::size_t pendingStart_ = 0;
    std::size_t pendingFrames_ = 0;
    int64_t seamFrames_ = 0;

    // Callback only.
    int64_t writtenNow_ = 0;  // frames written: the next frame's arrival number
    int64_t filledNow_ = 0;   // min(writtenNow_, capacity_)
    int64_t scanFrame_ = 0;
    bool scanPlaced_ = false;
    int32_t mixTotal_ = 0;  // samples the grains' positions wrap at
    bool wasFrozen_ = false;
    int64_t seamStart_ = 0;  // arrival number of the first frame after the seam
    int64_t seamLength_ = 0;  // frames of it crossfaded

    // Callback only: the backlog. The fewest frames left waiting after a
    // buffer in this stretch, the frames rendered in it, and the frames still
    // to write out beyond the usual buffer's worth.
    std::size_t leastLeft_ = SIZE_MAX;
    std::size_t stretch_ = 0;
    std::size_t surplus_ = 0;

    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> filled_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<std::size_t> waiting_{0};
    std::atomic<bool> frozenShown_{false};
};

} // namespace obrelle
