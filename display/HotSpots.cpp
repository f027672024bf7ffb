#include "display/HotSpots.h"

namespace obrelle {

namespace {

struct Area {
    HotSpot spot;
    int left, right, top, bottom;
};

// Browse and Start are 99 pixels wide, Stop 97: as the face draws them.
constexpr Area kAreas[] = {
    {HotSpot::browse, 125, 223, 64, 89},
    {HotSpot::start, 326, 424, 64, 89},
    {HotSpot::stop, 527, 623, 64, 89},
    {HotSpot::clip, 467, 501, 449, 462},
    {HotSpot::limiter, 518, 563, 449, 462},
    {HotSpot::presetAdd, 180, 191, 529, 543},
    {HotSpot::presetRemove, 202, 213, 529, 543},
};

} // namespace

HotSpot hotSpotAt(int x, int y)
{
    for (const Area& a : kAreas) {
        if (x >= a.left && x <= a.right && y >= a.top && y <= a.bottom)
            return a.spot;
    }
    return HotSpot::none;
}

} // namespace obrelle
