// Runs on the audio library's thread: no allocation, lock, I/O or GUI call.
#include "engine/stream/PortAudioCallback.h"

#include "engine/GrainCallback.h"

namespace obrelle {

int grainCallback(const void* /*input*/, void* output, unsigned long frameCount,
                  const PaStreamCallbackTimeInfo* /*timeInfo*/, PaStreamCallbackFlags statusFlags,
                  void* userData) OBRELLE_REALTIME
{
    feedFrames(*static_cast<StreamFeed*>(userData), output, frameCount, (statusFlags & paOutputUnderflow) != 0);
    return paContinue;
}

} // namespace obrelle
