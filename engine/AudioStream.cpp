#include "engine/AudioStream.h"

#include "engine/AudioDevices.h"
#include "engine/GrainCallback.h"
#include "engine/GrainSynth.h"

#include <portaudio.h>

namespace obrelle {

AudioStream::~AudioStream()
{
    if (handle_) {
        Pa_AbortStream(handle_);
        Pa_CloseStream(handle_);
        handle_ = nullptr;
    }
    if (initialized_)
        terminateAudioLibrary();
}

int AudioStream::initialize()
{
    const PaError result = initializeAudioLibrary();
    initialized_ = result == paNoError;
    return result;
}

int AudioStream::open(EngineState& state, double sampleRate, int32_t bitDepth, int32_t framesPerBuffer, int device)
{
    close();
    if (!initialized_)
        return paNotInitialized;
    if (device < 0 || device >= Pa_GetDeviceCount())
        device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice)
        return paDeviceUnavailable;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info)
        return paInvalidDevice;

    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 2;
    output.sampleFormat = bitDepth == kBitDepth16 ? paInt16 : paInt32;
    output.suggestedLatency = info->defaultLowOutputLatency;
    output.hostApiSpecificStreamInfo = nullptr;

    // Built here, on the GUI thread, before any callback can reach it.
    processSynth().beginStream(sampleRate);
    PaStream* stream = nullptr;
    const PaError result = Pa_OpenStream(&stream, nullptr, &output, sampleRate,
                                         static_cast<unsigned long>(framesPerBuffer), paClipOff, grainCallback,
                                         &state);
    if (result == paNoError)
        handle_ = stream;
    return result;
}

int AudioStream::start()
{
    return handle_ ? Pa_StartStream(handle_) : paBadStreamPtr;
}

int AudioStream::stop()
{
    return handle_ ? Pa_StopStream(handle_) : paBadStreamPtr;
}

void AudioStream::close()
{
    if (handle_) {
        if (Pa_IsStreamStopped(handle_) != 1)
            Pa_AbortStream(handle_);
        Pa_CloseStream(handle_);
        handle_ = nullptr;
    }
}

int AudioStream::rescanDevices()
{
    if (handle_)
        return paNoError;
    if (initialized_)
        terminateAudioLibrary();
    const PaError result = initializeAudioLibrary();
    initialized_ = result == paNoError;
    return result;
}

const char* AudioStream::errorText(int code)
{
    return Pa_GetErrorText(code);
}

std::string AudioStream::describeError(int code)
{
    std::string text = Pa_GetErrorText(code);
    if (code == paUnanticipatedHostError) {
        const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
        if (host && host->errorText && host->errorText[0] != '\0')
            text += std::string(" (") + host->errorText + ")";
    }
    return text;
}

} // namespace obrelle
