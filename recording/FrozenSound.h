// Saving what a live buffer holds, oldest frame first, as a WAV file that can
// be loaded again as a sound. Standard library and the sound files only; GUI
// thread, while the ring holds still (frozen, or no stream running).
#pragma once

#include <cstdint>
#include <string>

namespace obrelle {

class LiveSource;
struct EngineState;

// Writes the frames `live` holds (its ring in `state`'s sample buffer) at
// `sampleRate`, in the engine's sample format (bitDepth: 16 or 24 bits), as
// a whole file at `path` (WholeFile: nothing is left on failure, and what was
// at `path` stays as it was). False, with the reason, naming the path.
bool saveFrozenSound(const EngineState& state, const LiveSource& live, const std::string& path, int32_t sampleRate,
                     std::string& error);

} // namespace obrelle
