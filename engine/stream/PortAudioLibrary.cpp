#include "engine/stream/PortAudioLibrary.h"

#include <dlfcn.h>

namespace obrelle {

namespace {

PortAudioLibrary linked()
{
    PortAudioLibrary library;
#define OBRELLE_PORTAUDIO_LINKED(member, symbol) library.member = symbol;
    OBRELLE_PORTAUDIO_FUNCTIONS(OBRELLE_PORTAUDIO_LINKED)
#undef OBRELLE_PORTAUDIO_LINKED
    return library;
}

PortAudioLibrary& current()
{
    static PortAudioLibrary library = linked();
    return library;
}

template <typename Function>
bool find(void* handle, const char* name, Function& function)
{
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
    PortAudioLibrary fresh;
    bool complete = true;
#define OBRELLE_PORTAUDIO_FOUND(member, symbol) complete = complete && find(handle, #symbol, fresh.member);
    OBRELLE_PORTAUDIO_FUNCTIONS(OBRELLE_PORTAUDIO_FOUND)
#undef OBRELLE_PORTAUDIO_FOUND
    if (!complete) {
        dlclose(handle);
        return false;
    }
    current() = fresh;
    return true;
}

} // namespace obrelle
