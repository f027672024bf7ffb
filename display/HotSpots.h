// The areas of the face that act on a left-button release.
#pragma once

namespace obrelle {

enum class HotSpot { none, browse, start, stop, clip, limiter, presetAdd, presetRemove };

// The first hot spot, in the face's order, whose area holds (x, y) in client
// coordinates; bounds are inclusive.
HotSpot hotSpotAt(int x, int y);

} // namespace obrelle
