// Runs on the audio library's thread: no allocation, lock, I/O or GUI call.
#include "engine/GrainCallback.h"

#include "engine/EngineState.h"
#include "engine/GrainSynth.h"
#include "engine/Realtime.h"

namespace obrelle {

int grainCallback(const void* /*input*/, void* output, unsigned long frameCount,
                  const PaStreamCallbackTimeInfo* /*timeInfo*/, PaStreamCallbackFlags /*statusFlags*/,
                  void* userData) OBRELLE_REALTIME
{
    EngineState& state = *static_cast<EngineState*>(userData);
    // Sampled once: this value decides whether the whole buffer is recorded.
    const bool recording = state.recording.load(std::memory_order_relaxed);
    processSynth().render(state, output, frameCount);
    if (recording) {
        // The recording copy of this buffer's frames goes here.
    }
    return paContinue;
}

} // namespace obrelle
