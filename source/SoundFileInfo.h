// The loader's record of the sound file it reads: the library's handle, open
// only while a load reads the file, and its description. The window keeps one
// for the whole run; after a load, `info` holds the loaded sound's rate and
// its length in frames (read through the window's soundSampleRate and
// soundFrames).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>

namespace obrelle {

struct SoundFileInfo {
    SNDFILE* handle = nullptr;
    SF_INFO info{};
    int32_t readStartFrame = 0;
    std::string name;  // the file's name, "Live Input", or empty
};

} // namespace obrelle
