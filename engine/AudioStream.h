// The output stream: PortAudio behind a small interface, so that nothing but
// this file's implementation includes portaudio.h. GUI thread only.
#pragma once

#include "engine/EngineState.h"

#include <cstdint>
#include <string>

namespace obrelle {

class AudioStream {
public:
    AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    ~AudioStream();

    // Initialises the audio library; returns its result code (0 = success).
    int initialize();

    // Opens a 2-channel output stream on `device` (the library's index; -1 or
    // an index no longer there: the default device) at `sampleRate`
    // with the grain callback and `state` as its user data: 16-bit samples when
    // bitDepth is 16-bit, otherwise 32-bit. The stream clock of the process's
    // synth continues from where the last stream left it. A stream opened
    // before is closed first. Returns the result code (0 = success).
    int open(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device = -1);

    // Start and stop the open stream; stop returns once the callback has
    // finished. Return the result codes (0 = success).
    int start();
    int stop();

    // Closes the stream, if any (it must be stopped).
    void close();

    // The library reads its devices only when it is initialised: initialises
    // it again so that devices plugged in since are listed. Does nothing while
    // a stream is open (that would close it). Returns the result code.
    int rescanDevices();

    bool isOpen() const { return handle_ != nullptr; }

    // The library's text for a result code.
    static const char* errorText(int code);
    // The same, with the host system's own reason where the library passes
    // one on (for example what ALSA said when it refused the device).
    static std::string describeError(int code);

private:
    void* handle_ = nullptr;  // PaStream*
    bool initialized_ = false;
};

} // namespace obrelle
