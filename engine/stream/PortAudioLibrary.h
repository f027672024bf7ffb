// PortAudio as a table of its functions, so that a fresh copy of the library
// can take over in the same run.
//
// Once a JACK server has gone away under it, PortAudio's JACK code can no
// longer close a stream or shut down (it fails an assertion and aborts the
// program) and cannot reach a server started since. Such a copy is left as
// it is, and a second copy of the library, loaded into a namespace of its
// own (dlmopen), with its own JACK client and state, plays from then on.
// GUI thread only; included by the stream code alone.
#pragma once

#include <portaudio.h>
#include <pa_jack.h>

namespace obrelle {

// The functions used, each as X(member, library symbol): one list for the
// table, the linked copy and the symbols a fresh copy is searched for.
#define OBRELLE_PORTAUDIO_FUNCTIONS(X)                          \
    X(initialize, Pa_Initialize)                                \
    X(terminate, Pa_Terminate)                                  \
    X(getErrorText, Pa_GetErrorText)                            \
    X(getLastHostErrorInfo, Pa_GetLastHostErrorInfo)            \
    X(getDeviceCount, Pa_GetDeviceCount)                        \
    X(getDefaultOutputDevice, Pa_GetDefaultOutputDevice)        \
    X(getDeviceInfo, Pa_GetDeviceInfo)                          \
    X(getHostApiInfo, Pa_GetHostApiInfo)                        \
    X(hostApiTypeIdToHostApiIndex, Pa_HostApiTypeIdToHostApiIndex) \
    X(isFormatSupported, Pa_IsFormatSupported)                  \
    X(openStream, Pa_OpenStream)                                \
    X(setStreamFinishedCallback, Pa_SetStreamFinishedCallback)  \
    X(startStream, Pa_StartStream)                              \
    X(stopStream, Pa_StopStream)                                \
    X(abortStream, Pa_AbortStream)                              \
    X(closeStream, Pa_CloseStream)                              \
    X(isStreamStopped, Pa_IsStreamStopped)                      \
    X(isStreamActive, Pa_IsStreamActive)                        \
    X(jackSetClientName, PaJack_SetClientName)                  \
    X(jackGetClientName, PaJack_GetClientName)

struct PortAudioLibrary {
#define OBRELLE_PORTAUDIO_MEMBER(member, symbol) decltype(&symbol) member = nullptr;
    OBRELLE_PORTAUDIO_FUNCTIONS(OBRELLE_PORTAUDIO_MEMBER)
#undef OBRELLE_PORTAUDIO_MEMBER
};

// Whether fresh copies can be had at all. Not under ThreadSanitizer, whose
// runtime serves only the program's own C library: the threads a second copy
// of it would start for the library are refused.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kFreshCopies = false;
#else
inline constexpr bool kFreshCopies = true;
#endif

// The copy in use: at first the one the program is linked with.
const PortAudioLibrary& portAudio();

// Loads a fresh copy of the library and uses it from now on; the one in use
// until now is left loaded, untouched. False when no fresh copy can be had
// (the process has no namespace left for one, the library is not found, or
// !kFreshCopies): the copy in use stays.
bool renewPortAudio();

} // namespace obrelle
