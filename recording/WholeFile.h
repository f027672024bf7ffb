// A sound file that appears whole or not at all: written under a name of its
// own beside the target ("<target>.part<pid>") and put in the target's place
// (putInPlace: only over a regular file or nothing) once it is complete. A
// failure at any step removes the partial file and leaves whatever the target
// was untouched. The renderer and Save Frozen Sound write through it.
#pragma once

#include "recording/WavWriter.h"

#include <string>

namespace obrelle {

// The file a sound is written to before it takes the target's name.
std::string partialPathFor(const std::string& target);

class WholeFile {
public:
    // Makes the partial file, new, and opens `writer` on it. One left by a run
    // killed outright under the same process id goes first. On failure
    // `error` says why, naming the target.
    bool open(WavWriter& writer, const std::string& target, int32_t sampleRate, int32_t bitDepth, std::string& error,
              int container = SF_FORMAT_WAV);
    // Closes `writer`; when every write succeeded (`written`) and the close
    // did, puts the file in place. Otherwise removes it and says why.
    bool finish(WavWriter& writer, bool written, std::string& error);

private:
    std::string target_;
    std::string partial_;
};

} // namespace obrelle
