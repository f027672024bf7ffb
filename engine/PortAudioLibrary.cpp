/*
 * Keeps one table of PortAudio's functions, which callers reach through portAudio(). The table
 * starts out holding the functions the program is linked with and lives in a function-local
 * static. renewPortAudio loads another copy of the library into a new dlmopen namespace and looks
 * up every function by name. Only when all of them are found does it overwrite the table in place;
 * the previous copy stays loaded.
 */
#include "engine/PortAudioLibrary.h"

#include <dlfcn.h>

namespace obrelle {

namespace {

// Aggregate initialisation is positional, so this order must match the order of the members in
// PortAudioLibrary.
PortAudioLibrary linked()
{
    return {Pa_Initialize,        Pa_Terminate,         Pa_GetErrorText,
            Pa_GetLastHostErrorInfo, Pa_GetDeviceCount, Pa_GetDefaultOutputDevice,
            Pa_GetDeviceInfo,     Pa_GetHostApiInfo,    Pa_HostApiTypeIdToHostApiIndex,
            Pa_IsFormatSupported, Pa_OpenStream,        Pa_SetStreamFinishedCallback,
            Pa_StartStream,       Pa_StopStream,        Pa_AbortStream,
            Pa_CloseStream,       Pa_IsStreamStopped,   Pa_IsStreamActive,
            PaJack_SetClientName, PaJack_GetClientName};
}

PortAudioLibrary& current()
{
    // Built on the first call, and assigned again by renewPortAudio.
    static PortAudioLibrary library = linked();
    return library;
}

template <typename Function>
bool find(void* handle, const char* name, Function& function)
{
    // dlsym gives null for a missing symbol; the cast gives the address the member's own
    // function-pointer type.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

} // namespace

const PortAudioLibrary& portAudio()
{
    return current();
}

bool renewPortAudio()
{
    if (!kFreshCopies)
        return false;
    // A new namespace brings its own copies of the library and of what it
    // uses (libjack, libasound), so nothing of the old copy's state is shared.
    void* handle = dlmopen(LM_ID_NEWLM, "libportaudio.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return false;
    PortAudioLibrary fresh{};
    // The && chain stops at the first name not found, so later members stay null; fresh is thrown
    // away then.
    const bool complete =
        find(handle, "Pa_Initialize", fresh.initialize) && find(handle, "Pa_Terminate", fresh.terminate) &&
        find(handle, "Pa_GetErrorText", fresh.getErrorText) &&
        find(handle, "Pa_GetLastHostErrorInfo", fresh.getLastHostErrorInfo) &&
        find(handle, "Pa_GetDeviceCount", fresh.getDeviceCount) &&
        find(handle, "Pa_GetDefaultOutputDevice", fresh.getDefaultOutputDevice) &&
        find(handle, "Pa_GetDeviceInfo", fresh.getDeviceInfo) &&
        find(handle, "Pa_GetHostApiInfo", fresh.getHostApiInfo) &&
        find(handle, "Pa_HostApiTypeIdToHostApiIndex", fresh.hostApiTypeIdToHostApiIndex) &&
        find(handle, "Pa_IsFormatSupported", fresh.isFormatSupported) &&
        find(handle, "Pa_OpenStream", fresh.openStream) &&
        find(handle, "Pa_SetStreamFinishedCallback", fresh.setStreamFinishedCallback) &&
        find(handle, "Pa_StartStream", fresh.startStream) && find(handle, "Pa_StopStream", fresh.stopStream) &&
        find(handle, "Pa_AbortStream", fresh.abortStream) && find(handle, "Pa_CloseStream", fresh.closeStream) &&
        find(handle, "Pa_IsStreamStopped", fresh.isStreamStopped) &&
        find(handle, "Pa_IsStreamActive", fresh.isStreamActive) &&
        find(handle, "PaJack_SetClientName", fresh.jackSetClientName) &&
        find(handle, "PaJack_GetClientName", fresh.jackGetClientName);
    if (!complete) {
        // Only the new handle is closed; the table in use keeps its functions.
        dlclose(handle);
        return false;
    }
    // References from earlier portAudio() calls see the new functions, since they refer to this
    // same static.
    current() = fresh;
    return true;
}

} // namespace obrelle
