// Runs on the audio thread (update): no allocation, lock or system call.
#include "engine/LiveOverview.h"

#include "engine/EngineState.h"
#include "engine/LiveAges.h"
#include "engine/LiveSource.h"

#include <algorithm>
#include <new>

namespace obrelle {

namespace {

// Goes through uint16_t so that a negative sample, once widened, fills only its own 16-bit field
// and not every bit above it.
inline uint16_t bits(int16_t v) noexcept
{
    return static_cast<uint16_t>(v);
}

// Packs four 16-bit fields into one word, leftLow lowest and rightHigh highest, so a chunk is
// stored and loaded by one atomic operation and a reader never sees half an update; part() at
// shifts 0, 16, 32 and 48 undoes it.
inline uint64_t pack(const ChunkExtremes& e) noexcept
{
    return uint64_t{bits(e.leftLow)} | uint64_t{bits(e.leftHigh)} << 16 | uint64_t{bits(e.rightLow)} << 32 |
           uint64_t{bits(e.rightHigh)} << 48;
}

inline int16_t part(uint64_t v, int shift) noexcept
{
    return static_cast<int16_t>(static_cast<uint16_t>(v >> shift));
}

inline int16_t top16(int16_t v) noexcept
{
    return v;
}

// Keeps a 32-bit sample's top 16 bits: 100 x 65536 becomes 100.
inline int16_t top16(int32_t v) noexcept
{
    return static_cast<int16_t>(v >> 16);
}

// A chunk that has seen no frame yet: any frame replaces both extremes.
constexpr ChunkExtremes kEmpty{INT16_MAX, INT16_MIN, INT16_MAX, INT16_MIN};

template <typename T>
void take(ChunkExtremes& e, const T* frame) noexcept
{
    const int16_t l = top16(frame[0]);
    const int16_t r = top16(frame[1]);
    e.leftLow = std::min(e.leftLow, l);
    e.leftHigh = std::max(e.leftHigh, l);
    e.rightLow = std::min(e.rightLow, r);
    e.rightHigh = std::max(e.rightHigh, r);
}

} // namespace

bool LiveOverview::prepare(int64_t capacity)
{
    clear();
    if (capacity < 1)
        return false;
    // Ceiling of capacity / kChunksPerRing. For example, 480000 frames give chunks of 480 and 1000
    // + 2 slots, and 1001 frames give chunks of 2 and 501 + 2 slots.
    const int64_t chunkFrames = std::max<int64_t>(1, (capacity + kChunksPerRing - 1) / kChunksPerRing);
    // The chunks of a whole ring, the one filling and one partly overwritten.
    const int64_t slots = (capacity + chunkFrames - 1) / chunkFrames + 2;
    auto chunks = std::unique_ptr<std::atomic<uint64_t>[]>(new (std::nothrow) std::atomic<uint64_t>[slots]);
    if (!chunks)
        return false;
    for (int64_t i = 0; i < slots; ++i)
        chunks[i].store(pack({}), std::memory_order_relaxed);
    chunks_ = std::move(chunks);
    capacity_ = capacity;
    chunkFrames_ = chunkFrames;
    slots_ = slots;
    return true;
}

void LiveOverview::clear()
{
    chunks_.reset();
    capacity_ = 0;
    chunkFrames_ = 1;
    slots_ = 0;
    filling_ = kEmpty;
    done_ = 0;
    summarised_.store(0, std::memory_order_relaxed);
}

void LiveOverview::store(int64_t n, const ChunkExtremes& e) noexcept
{
    // Chunk numbers wrap over the slots; this relaxed write becomes visible through the release
    // store of summarised_ in update().
    chunks_[n % slots_].store(pack(e), std::memory_order_relaxed);
}

ChunkExtremes LiveOverview::chunk(int64_t n) const noexcept
{
    // Unprepared or negative gives all-zero extremes. A chunk older than the slots reach reads
    // whatever chunk last used its slot.
    if (slots_ == 0 || n < 0)
        return {};
    const uint64_t v = chunks_[n % slots_].load(std::memory_order_relaxed);
    return {part(v, 0), part(v, 16), part(v, 32), part(v, 48)};
}

void LiveOverview::update(const EngineState& state) noexcept OBRELLE_REALTIME
{
    const LiveSource* live = state.live;
    if (!live || slots_ == 0 || live->capacityFrames() != capacity_)
        return;
    const int64_t written = live->writtenFrames();
    if (written <= done_)
        return;
    // Frames the ring no longer holds are skipped: only the newest capacity count.
    int64_t from = std::max(done_, written - capacity_);
    // If the first frame lies in the chunk where the last call stopped, the partial extremes carry
    // on. After a skip into another chunk they belong to frames no longer counted, so they
    // restart: capacity 1000, done_ 500 and written 2000 give from 1000.
    if (from / chunkFrames_ != done_ / chunkFrames_)
        filling_ = kEmpty;
    for (; from < written; ++from) {
        const int64_t slot = ringIndex(from, capacity_);
        if (state.bitDepth == kBitDepth16)
            take(filling_, state.samples16.get() + 2 * slot);
        else
            take(filling_, state.samples32.get() + 2 * slot);
        const int64_t n = from / chunkFrames_;
        if ((from + 1) % chunkFrames_ == 0) {
            store(n, filling_);
            filling_ = kEmpty;
        }
    }
    // A chunk still filling is stored too, so readers see the newest frames, and it is stored
    // again as more arrive. With chunks of 480 and 1000 frames written, chunk 2 holds frames 960
    // to 999.
    if (written % chunkFrames_ != 0)
        store(written / chunkFrames_, filling_);
    done_ = written;
    // Released after the chunk stores, so a reader that acquires this count sees the chunks up to
    // it.
    summarised_.store(written, std::memory_order_release);
}

} // namespace obrelle
