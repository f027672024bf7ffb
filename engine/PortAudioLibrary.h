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

struct PortAudioLibrary {
    decltype(&Pa_Initialize) initialize;
    decltype(&Pa_Terminate) terminate;
    decltype(&Pa_GetErrorText) getErrorText;
    decltype(&Pa_GetLastHostErrorInfo) getLastHostErrorInfo;
    decltype(&Pa_GetDeviceCount) getDeviceCount;
    decltype(&Pa_GetDefaultOutputDevice) getDefaultOutputDevice;
    decltype(&Pa_GetDeviceInfo) getDeviceInfo;
    decltype(&Pa_GetHostApiInfo) getHostApiInfo;
    decltype(&Pa_HostApiTypeIdToHostApiIndex) hostApiTypeIdToHostApiIndex;
    decltype(&Pa_IsFormatSupported) isFormatSupported;
    decltype(&Pa_OpenStream) openStream;
    decltype(&Pa_SetStreamFinishedCallback) setStreamFinishedCallback;
    decltype(&Pa_StartStream) startStream;
    decltype(&Pa_StopStream) stopStream;
    decltype(&Pa_AbortStream) abortStream;
    decltype(&Pa_CloseStream) closeStream;
    decltype(&Pa_IsStreamStopped) isStreamStopped;
    decltype(&Pa_IsStreamActive) isStreamActive;
    decltype(&PaJack_SetClientName) jackSetClientName;
    decltype(&PaJack_GetClientName) jackGetClientName;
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
