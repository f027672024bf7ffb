// The live view's picture of the rolling buffer, kept as the frames arrive:
// for each chunk of frames, the lowest and highest sample of each lane. The
// audio callback summarises the frames written since its last buffer (a few
// dozen per buffer), so the window never reads the ring itself and never
// goes over the whole buffer again: about 30 times a second it reads the
// chunk summaries that cover the ring, a few thousand numbers.
#pragma once

#include "engine/Realtime.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace obrelle {

struct EngineState;

// One chunk's extremes, at 16-bit scale (24-bit samples keep their top 16 bits).
struct ChunkExtremes {
    int16_t leftLow = 0, leftHigh = 0, rightLow = 0, rightHigh = 0;
};

class LiveOverview {
public:
    // Chunks that cover a whole ring.
    static constexpr int64_t kChunksPerRing = 1000;

    // GUI thread, no stream running: for a ring of `capacity` frames. False,
    // with the overview empty, when memory runs out.
    bool prepare(int64_t capacity);
    // GUI thread, no stream running: no live source any more.
    void clear();

    // Audio thread, once per buffer after the render: summarises the frames
    // written into the live ring since the last call.
    void update(const EngineState& state) noexcept OBRELLE_REALTIME;

    // Any thread: frames summarised so far (acquire: the chunks up to there
    // are readable), the frames each chunk covers, and chunk `n` (counted
    // from the first frame written; the last one may still be filling).
    // Only the chunks of the last capacity frames are kept.
    int64_t framesSummarised() const noexcept { return summarised_.load(std::memory_order_acquire); }
    int64_t chunkFrames() const noexcept { return chunkFrames_; }
    int64_t capacityFrames() const noexcept { return capacity_; }
    ChunkExtremes chunk(int64_t n) const noexcept;

private:
    void store(int64_t n, const ChunkExtremes& e) noexcept;

    int64_t capacity_ = 0;
    int64_t chunkFrames_ = 1;
    int64_t slots_ = 0;
    std::unique_ptr<std::atomic<uint64_t>[]> chunks_;
    // Audio thread only: the chunk filling now.
    ChunkExtremes filling_;
    int64_t done_ = 0;
    std::atomic<int64_t> summarised_{0};
};

} // namespace obrelle
