// PortAudio's entry into the stream's feed (engine/GrainCallback.h).
#pragma once

#include "engine/Realtime.h"

#include <portaudio.h>

namespace obrelle {

// PortAudio's callback; userData is the StreamFeed. Always returns paContinue.
int grainCallback(const void* input, void* output, unsigned long frameCount,
                  const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                  void* userData) OBRELLE_REALTIME;

} // namespace obrelle
