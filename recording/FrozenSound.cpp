/*
 * Writes the frames a frozen live ring holds to a WAV file, oldest first. saveFrozenSound takes
 * the written, held and capacity counts from the live source, opens the file through WholeFile,
 * and picks the 16-bit or 32-bit sample array by bitDepth. writeHeld copies that array in at most
 * two runs, and WholeFile::finish gets the outcome.
 */
#include "recording/FrozenSound.h"

#include "engine/EngineState.h"
#include "engine/LiveAges.h"
#include "engine/LiveSource.h"
#include "recording/WholeFile.h"

#include <algorithm>

namespace obrelle {

namespace {

// The held frames are the arrivals written - held ... written - 1: at most
// two runs of the ring, the older one from its slot to the ring's end.
template <typename T>
bool writeHeld(WavWriter& writer, const T* ring, int64_t written, int64_t held, int64_t capacity)
{
    // If the oldest frame sits in slot 70 of a 100-frame ring with 80 held, the first run writes
    // 30 frames up to the end and the second writes 50 from slot 0.
    int64_t slot = ringIndex(written - held, capacity);
    int64_t left = held;
    while (left > 0) {
        const int64_t run = std::min(left, capacity - slot);
        // Frames are two interleaved samples, hence 2 * slot. A short write stops at once.
        if (writer.write(ring + 2 * slot, run) != run)
            return false;
        left -= run;
        slot = 0;
    }
    return true;
}

} // namespace

bool saveFrozenSound(const EngineState& state, const LiveSource& live, const std::string& path, int32_t sampleRate,
                     std::string& error)
{
    const int64_t written = live.writtenFrames();
    const int64_t held = live.heldFrames();
    const int64_t capacity = live.capacityFrames();
    // Checked before opening, so no file is created for an empty ring.
    if (held <= 0 || capacity <= 0) {
        error = "Cannot write \"" + path + "\": the live buffer holds no sound yet";
        return false;
    }
    WavWriter writer;
    WholeFile whole;
    if (!whole.open(writer, path, sampleRate, state.bitDepth, error))
        return false;
    const bool ok = state.bitDepth == kBitDepth16
                        ? writeHeld(writer, state.samples16.get(), written, held, capacity)
                        : writeHeld(writer, state.samples32.get(), written, held, capacity);
    // finish is handed ok, so a failed write is not kept as the file.
    return whole.finish(writer, ok, error);
}

} // namespace obrelle
