// Runs on the audio thread (publishView, publish): no allocation, lock or
// system call; the GUI side (take) never makes the writer wait.
#include "engine/ViewSnapshot.h"

#include "engine/Convert.h"
#include "engine/EngineState.h"
#include "engine/GrainSynth.h"
#include "engine/LiveAges.h"
#include "engine/LiveSource.h"

#include <algorithm>

namespace obrelle {

namespace {

template <typename Sample>
int64_t largestMagnitude(const Sample* samples, std::size_t count) noexcept
{
    int64_t largest = 0;
    for (std::size_t i = 0; i < count; ++i)
        largest = std::max(largest, magnitude(samples[i]));
    return largest;
}

// Where the view draws the frames of a live ring: by age, the oldest frame
// the ring can hold at frame 0 and the newest at capacity - 1 (as sample
// indices, left lane).
struct LiveAgePlaces {
    int64_t written = 0;
    int64_t held = 0;
    int64_t capacity = 1;

    LiveAgePlaces() = default;
    explicit LiveAgePlaces(const LiveSource& live) noexcept
        : written(live.writtenFrames()), held(live.heldFrames()), capacity(std::max<int64_t>(1, live.capacityFrames()))
    {
    }
    int32_t ofAge(int64_t age) const noexcept
    {
        return static_cast<int32_t>(2 * (capacity - held + std::clamp<int64_t>(age, 0, held)));
    }
    int32_t ofArrival(int64_t arrival) const noexcept { return ofAge(arrival - (written - held)); }
    int32_t ofSlot(int64_t slot) const noexcept { return ofArrival(arrivalAt(slot, written, capacity)); }
};

} // namespace

void ViewExchange::publish() noexcept OBRELLE_REALTIME
{
    slots_[back_].buffer = published_++;
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & 3u;
}

float ViewExchange::unseenPeak() const noexcept
{
    // Both sides only read a published slot, so the writer may look at it
    // even while the reader takes it; then the peak shows twice, never not.
    const unsigned middle = middle_.load(std::memory_order_acquire);
    return (middle & kFresh) ? slots_[middle & 3u].peak : 0.0f;
}

const ViewSnapshot* ViewExchange::take() noexcept
{
    if (!(middle_.load(std::memory_order_relaxed) & kFresh))
        return nullptr;
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3u;
    taken_ = true;
    return &slots_[front_];
}

void publishView(ViewExchange& exchange, const GrainSynth& synth, const EngineState& state, const void* output,
                 unsigned long frames, bool overloaded) noexcept OBRELLE_REALTIME
{
    ViewSnapshot& s = exchange.writeSlot();
    const int32_t total = state.totalSamples;
    s.totalSamples = total;
    s.scanStart = state.scanStart.load(std::memory_order_relaxed);
    s.scanEnd = state.scanEnd.load(std::memory_order_relaxed);
    s.scanPosLeft = state.scanPosLeft;
    s.scanPosRight = state.scanPosRight;
    const LiveSource* liveSource = state.live;
    const LiveAgePlaces places = liveSource ? LiveAgePlaces(*liveSource) : LiveAgePlaces();
    s.live = liveSource != nullptr;
    s.frozen = liveSource && liveSource->frozen();
    s.liveWritten = places.written;
    s.liveHeld = places.held;
    if (liveSource) {
        exchange.overview.update(state);
        const AgeWindow w = ageWindow(s.scanStart, s.scanEnd, places.held, places.capacity);
        s.scanStart = places.ofAge(w.start);
        s.scanEnd = places.ofAge(w.end);
        s.scanPosLeft = places.ofArrival(liveSource->scanFrame());
        s.scanPosRight = s.scanPosLeft + 1;
    }

    const std::size_t live = total > 0 ? synth.liveGrains() : 0;
    const std::size_t count = std::min(live, ViewSnapshot::kMaxMarks);
    s.liveGrains = static_cast<uint32_t>(live);
    s.markCount = static_cast<uint32_t>(count);
    // Grain k * live / count, stepped without a division per mark.
    std::size_t index = 0;
    std::size_t remainder = 0;
    const std::size_t whole = count == 0 ? 0 : live / count;
    const std::size_t part = count == 0 ? 0 : live % count;
    for (std::size_t k = 0; k < count; ++k) {
        const Grain& g = synth.grain(index);
        GrainMark& m = s.marks[k];
        m.left = wrapIndex(int64_t{g.posLeft} + g.jitterLeft, total);
        m.right = wrapIndex(int64_t{g.posRight} + g.jitterRight, total);
        if (liveSource) {
            m.left = places.ofSlot(floorHalf(m.left));
            m.right = places.ofSlot(floorHalf(m.right)) + 1;
        }
        m.envelope = g.envelope;
        index += whole;
        remainder += part;
        if (remainder >= count) {
            remainder -= count;
            ++index;
        }
    }

    const std::size_t samples = static_cast<std::size_t>(frames) * 2;
    double peak;
    if (state.bitDepth == kBitDepth16)
        peak = static_cast<double>(largestMagnitude(static_cast<const int16_t*>(output), samples)) / static_cast<double>(kOverload16);
    else
        peak = static_cast<double>(largestMagnitude(static_cast<const int32_t*>(output), samples)) / static_cast<double>(kOverload24);
    // Past the threshold the written samples have wrapped around and may
    // look small: the render's own overload test says what they were.
    if (overloaded)
        peak = std::max(peak, 1.0);
    s.peak = std::max(static_cast<float>(peak), exchange.unseenPeak());
    exchange.publish();
}

ViewExchange& processView()
{
    static ViewExchange exchange;
    return exchange;
}

} // namespace obrelle
