// The output stream's callback: a thin entry into the grain synthesis.
#pragma once

#include "engine/Realtime.h"

#include <portaudio.h>

namespace obrelle {

// userData is the EngineState. Always returns paContinue.
int grainCallback(const void* input, void* output, unsigned long frameCount,
                  const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                  void* userData) OBRELLE_REALTIME;

} // namespace obrelle
