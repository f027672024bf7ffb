// Runs on the audio library's thread: no allocation, lock, I/O or GUI call.
#include "engine/GrainCallback.h"

#include "engine/EngineState.h"
#include "engine/FrameRing.h"
#include "engine/GrainSynth.h"
#include "engine/Realtime.h"

namespace obrelle {

int grainCallback(const void* /*input*/, void* output, unsigned long frameCount,
                  const PaStreamCallbackTimeInfo* /*timeInfo*/, PaStreamCallbackFlags /*statusFlags*/,
                  void* userData) OBRELLE_REALTIME
{
    EngineState& state = *static_cast<EngineState*>(userData);
    // Announced before `recording` is sampled, so that ending a recording can
    // wait until no callback that saw it set still uses the ring.
    state.callbacksInFlight.fetch_add(1, std::memory_order_seq_cst);
    // Sampled once: this value decides whether the whole buffer is recorded.
    const bool recording = state.recording.load(std::memory_order_seq_cst);
    processSynth().render(state, output, frameCount);
    if (recording) {
        // The frames just written to the device, as they are.
        if (!state.recordRing->push(output, frameCount))
            state.recordDropped->fetch_add(frameCount, std::memory_order_relaxed);
    }
    state.callbacksInFlight.fetch_sub(1, std::memory_order_release);
    return paContinue;
}

} // namespace obrelle
