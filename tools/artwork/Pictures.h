// The pictures the program embeds, one function each.
#pragma once

#include "Raster.h"

namespace art {

// The main window's face, 750 x 550: idle (olive) or recording (red).
Picture windowFace(bool recording);

// 500 x 200: the waveform view before a sound is loaded, and the about box.
Picture emptyCloud();
Picture aboutCloud();

// The output lights, 39 x 17 (clip) and 52 x 17 (limiter), and their masks.
Picture clipLight(bool lit);
Picture limiterLight(bool lit);
Picture lightMask(int width, int height);

// The program icon, square, any of 16, 32, 48, 64 and 96 pixels.
Picture icon(int size);

}  // namespace art
