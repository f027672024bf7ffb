// Arithmetic of the live ring shared by the grains, the view and the frozen
// sound: where an arrival number lies in the ring, and the window of ages
// Start and End choose. Standard library only.
#pragma once

#include <algorithm>
#include <cstdint>

namespace obrelle {

// The ring slot of arrival number `content` (any sign) in a ring of `capacity` frames.
inline int64_t ringIndex(int64_t content, int64_t capacity) noexcept
{
    const int64_t r = content % capacity;
    return r < 0 ? r + capacity : r;
}

// v / 2 rounded toward minus infinity: the frame of a sample index.
inline int64_t floorHalf(int64_t v) noexcept
{
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

// Start and End as ages into the frames held: 0 is the oldest frame held.
struct AgeWindow {
    int64_t start;
    int64_t end;
};

// scanStart and scanEnd are the engine's sample indices over the whole ring
// (capacity frames); the window scales them onto the `held` frames.
inline AgeWindow ageWindow(int32_t scanStart, int32_t scanEnd, int64_t held, int64_t capacity) noexcept
{
    auto offset = [&](int32_t index) {
        const int64_t frame = std::clamp<int64_t>(floorHalf(index), 0, capacity);
        return frame * held / capacity;
    };
    return {offset(scanStart), offset(scanEnd)};
}

// The arrival number of the frame in ring slot `slot`, the newest frame
// written being arrival written - 1.
inline int64_t arrivalAt(int64_t slot, int64_t written, int64_t capacity) noexcept
{
    return written - 1 - ringIndex(written - 1 - slot, capacity);
}

} // namespace obrelle
