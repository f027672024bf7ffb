// Runs on the audio library's thread: no allocation, lock, I/O or GUI call.
#include "engine/stream/PortAudioCallback.h"

#include "engine/GrainCallback.h"

namespace obrelle {

int grainCallback(const void* input, void* output, unsigned long frameCount,
                  const PaStreamCallbackTimeInfo* /*timeInfo*/, PaStreamCallbackFlags statusFlags,
                  void* userData) OBRELLE_REALTIME
{
    auto& feed = *static_cast<StreamFeed*>(userData);
    const bool underflow = (statusFlags & paOutputUnderflow) != 0;
    if (feed.liveInput)
        feedFramesFromDevice(feed, input, feed.inputChannels, output, frameCount, underflow);
    else
        feedFrames(feed, output, frameCount, underflow);
    return paContinue;
}

} // namespace obrelle
