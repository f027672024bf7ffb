// The live source's ring: made on the GUI thread, written by the callback.
#include "engine/LiveSource.h"

#include "engine/LiveAges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace obrelle {

namespace {

// The largest ring whose sample count fits the engine's 32-bit indices.
constexpr int64_t kMostRingFrames = (int64_t{1} << 30) - 1;

// Crossfades from frozen (g 0) toward input (g 1), rounded to a whole value: frozen 100, input 200
// and g 0.25 give 125.
template <typename T>
inline T blend(T frozen, T input, double g) noexcept
{
    const double v = std::nearbyint((1.0 - g) * static_cast<double>(frozen) + g * static_cast<double>(input));
    return static_cast<T>(v);  // between two T values: always in range
}

} // namespace

int64_t LiveSource::ringFramesFor(double seconds, double sampleRate) noexcept
{
    // The !(>= 1) test also sends NaN to one frame; 10 s at 48000 Hz gives 480000 frames.
    const double frames = std::floor(seconds * sampleRate);
    if (!(frames >= 1.0))
        return 1;
    return frames > static_cast<double>(kMostRingFrames) ? kMostRingFrames : static_cast<int64_t>(frames);
}

bool LiveSource::prepare(EngineState& state, const ControlValues& values, int64_t ringFrames, int32_t bitDepth,
                         std::size_t pendingFrames, int64_t seamFrames)
{
    if (ringFrames < 1 || ringFrames > kMostRingFrames || pendingFrames < 1)
        return false;
    // Two samples per frame; kMostRingFrames keeps this count within the 32-bit mixTotal_.
    const auto samples = static_cast<std::size_t>(ringFrames) * 2;
    const bool wide = bitDepth != kBitDepth16;
    SampleBuffer<int16_t> ring16;
    SampleBuffer<int32_t> ring32;
    std::vector<int16_t> pending16;
    std::vector<int32_t> pending32;
    // Everything is allocated into locals first, so a bad_alloc from the ring or the pending
    // vector returns with the state untouched. Only the sample format in use gets a zero-filled
    // ring and a pending buffer.
    try {
        if (wide) {
            ring32 = SampleBuffer<int32_t>(new int32_t[samples]());
            pending32.assign(2 * pendingFrames, 0);
        } else {
            ring16 = SampleBuffer<int16_t>(new int16_t[samples]());
            pending16.assign(2 * pendingFrames, 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Both are replaced, so the format not in use is left empty.
    state.samples16 = std::move(ring16);
    state.samples32 = std::move(ring32);
    prepareForSound(state, values, ringFrames, bitDepth);
    state.live = this;

    capacity_ = ringFrames;
    bitDepth_ = bitDepth;
    pending16_ = std::move(pending16);
    pending32_ = std::move(pending32);
    pendingCapacity_ = pendingFrames;
    pendingStart_ = 0;
    pendingFrames_ = 0;
    seamFrames_ = std::max<int64_t>(0, seamFrames);
    writtenNow_ = 0;
    filledNow_ = 0;
    scanFrame_ = 0;
    scanPlaced_ = false;
    mixTotal_ = static_cast<int32_t>(samples);
    wasFrozen_ = false;
    seamStart_ = 0;
    seamLength_ = 0;
    // With no buffer of a stretch counted yet, the first count left replaces it.
    leastLeft_ = SIZE_MAX;
    stretch_ = 0;
    surplus_ = 0;
    freeze.store(false, std::memory_order_relaxed);
    written_.store(0, std::memory_order_relaxed);
    filled_.store(0, std::memory_order_relaxed);
    dropped_.store(0, std::memory_order_relaxed);
    waiting_.store(0, std::memory_order_relaxed);
    frozenShown_.store(false, std::memory_order_relaxed);
    return true;
}

template <typename T>
std::size_t LiveSource::takeIn(const T* from, std::size_t count, bool mono) noexcept OBRELLE_REALTIME
{
    T* pending = nullptr;
    if constexpr (sizeof(T) == sizeof(int16_t))
        pending = pending16_.data();
    else
        pending = pending32_.data();
    // Pending frames are the run [pendingStart_, pendingStart_ + pendingFrames_) of a flat buffer.
    // When new frames would pass its end, the run moves to the front, with memmove because the two
    // ranges may overlap. With room 1024, start 600, 300 waiting and 200 more, 1100 > 1024, so the
    // run moves and all 200 fit.
    if (pendingStart_ > 0 && pendingStart_ + pendingFrames_ + count > pendingCapacity_) {
        std::memmove(pending, pending + 2 * pendingStart_, pendingFrames_ * 2 * sizeof(T));
        pendingStart_ = 0;
    }
    const std::size_t room = pendingCapacity_ - pendingStart_ - pendingFrames_;
    const std::size_t take = std::min(room, count);
    T* to = pending + 2 * (pendingStart_ + pendingFrames_);
    // Mono: each sample fills both lanes of its frame.
    if (mono) {
        for (std::size_t i = 0; i < take; ++i)
            to[2 * i] = to[2 * i + 1] = from[i];
    } else {
        std::memcpy(to, from, take * 2 * sizeof(T));
    }
    pendingFrames_ += take;
    waiting_.store(pendingFrames_, std::memory_order_relaxed);
    // Frames past the room are lost and counted for droppedFrames().
    if (take < count)
        dropped_.fetch_add(count - take, std::memory_order_relaxed);
    return take;
}

std::size_t LiveSource::push(const void* frames, std::size_t count) noexcept OBRELLE_REALTIME
{
    // Without a successful prepare, nothing is taken.
    if (capacity_ == 0)
        return 0;
    if (bitDepth_ == kBitDepth16)
        return takeIn(static_cast<const int16_t*>(frames), count, false);
    return takeIn(static_cast<const int32_t*>(frames), count, false);
}

std::size_t LiveSource::pushMono(const void* samples, std::size_t count) noexcept OBRELLE_REALTIME
{
    if (capacity_ == 0)
        return 0;
    if (bitDepth_ == kBitDepth16)
        return takeIn(static_cast<const int16_t*>(samples), count, true);
    return takeIn(static_cast<const int32_t*>(samples), count, true);
}

std::size_t LiveSource::beginBuffer(std::size_t maxFrames, bool frozen) noexcept OBRELLE_REALTIME
{
    // Published with release for readers that acquire frozen().
    frozenShown_.store(frozen, std::memory_order_release);
    if (frozen) {
        // What arrives while frozen is not kept: Unfreeze resumes with the
        // input of its own moment.
        pendingStart_ = 0;
        pendingFrames_ = 0;
        waiting_.store(0, std::memory_order_relaxed);
        wasFrozen_ = true;
        // Backlog tracking restarts after the freeze.
        leastLeft_ = SIZE_MAX;
        stretch_ = 0;
        surplus_ = 0;
        return 0;
    }
    if (wasFrozen_) {
        wasFrozen_ = false;
        // The frozen frames read backwards from the newest must stay in place
        // while the seam is written over the oldest.
        seamStart_ = writtenNow_;
        // With seamFrames_ 480, 600 frames held and a ring of 480000, min(480, 300, 120000) gives
        // a 300-frame seam.
        seamLength_ = std::min({seamFrames_, filledNow_ / 2, capacity_ / 4});
    }
    // Takes up to maxFrames of the waiting frames, plus up to another maxFrames of a backlog still
    // to write out, never more than are waiting.
    std::size_t count = std::min(pendingFrames_, maxFrames);
    if (surplus_ > 0) {
        const std::size_t extra = std::min({surplus_, maxFrames, pendingFrames_ - count});
        count += extra;
        surplus_ -= extra;
    }
    // A stretch in which frames never stopped waiting: all but one buffer's
    // worth of the fewest left were never needed.
    leastLeft_ = std::min(leastLeft_, pendingFrames_ - count);
    stretch_ += maxFrames;
    // With pending room 4096 and buffers of 256, the stretch ends after 16 buffers. If at least
    // 1000 frames were always left waiting, 744 surplus frames go out over the next buffers, up to
    // 256, 256 and 232 extra.
    if (stretch_ >= pendingCapacity_) {
        surplus_ = leastLeft_ > maxFrames ? leastLeft_ - maxFrames : 0;
        leastLeft_ = SIZE_MAX;
        stretch_ = 0;
    }
    return count;
}

template <typename T>
void LiveSource::writeFrames(T* ring, std::size_t count) noexcept OBRELLE_REALTIME
{
    const T* from = nullptr;
    if constexpr (sizeof(T) == sizeof(int16_t))
        from = pending16_.data() + 2 * pendingStart_;
    else
        from = pending32_.data() + 2 * pendingStart_;
    std::size_t i = 0;
    while (i < count) {
        const int64_t w = writtenNow_ + static_cast<int64_t>(i);
        const int64_t at = ringIndex(w, capacity_);
        const int64_t intoSeam = w - seamStart_;
        // Seam frames go one at a time. For a seam of L frames, g runs from 1/(L+1) up to L/(L+1)
        // (for L = 3: 0.25, 0.5, 0.75), and the k-th frame blends with the frame k + 1 before the
        // seam's start, so the frozen sound is followed backward from its newest frame.
        if (intoSeam >= 0 && intoSeam < seamLength_) {
            const double g = static_cast<double>(intoSeam + 1) / static_cast<double>(seamLength_ + 1);
            const int64_t mirror = ringIndex(seamStart_ - 1 - intoSeam, capacity_);
            ring[2 * at] = blend(ring[2 * mirror], from[2 * i], g);
            ring[2 * at + 1] = blend(ring[2 * mirror + 1], from[2 * i + 1], g);
            ++i;
            continue;
        }
        // A straight run up to the ring's end.
        const std::size_t run = std::min<std::size_t>(count - i, static_cast<std::size_t>(capacity_ - at));
        std::memcpy(ring + 2 * at, from + 2 * i, run * 2 * sizeof(T));
        i += run;
    }
}

void LiveSource::write(EngineState& state, std::size_t count) noexcept OBRELLE_REALTIME
{
    if (count > 0) {
        if (bitDepth_ == kBitDepth16)
            writeFrames(state.samples16.get(), count);
        else
            writeFrames(state.samples32.get(), count);
        // The written frames leave the front of the pending run; an emptied run restarts at 0 so
        // later pushes need no move.
        pendingStart_ += count;
        pendingFrames_ -= count;
        if (pendingFrames_ == 0)
            pendingStart_ = 0;
        writtenNow_ += static_cast<int64_t>(count);
        // Held frames stop growing once the ring is full.
        filledNow_ = std::min(writtenNow_, capacity_);
    }
    // Published every buffer, even one that wrote nothing.
    written_.store(writtenNow_, std::memory_order_relaxed);
    waiting_.store(pendingFrames_, std::memory_order_relaxed);
    filled_.store(filledNow_, std::memory_order_relaxed);
}

} // namespace obrelle
