#include "engine/stream/AudioDevices.h"

#include "engine/stream/JackOutput.h"
#include "system/QuietStderr.h"

#include <jack/jack.h>
#include <portaudio.h>

#include <cstdarg>
#include <mutex>

#include <dlfcn.h>

namespace {

// Set on the thread that starts the audio library, while it does.
thread_local bool refuseJackClients = false;

// libjack's opening and closing of clients, from two threads of a process at
// once, can deadlock inside the library once a server has gone away (seen
// with one thread closing a client of the dead server while another opens
// one on the next): they take turns.
std::mutex& jackClientsTurn()
{
    static std::mutex turn;
    return turn;
}

} // namespace

// Every JACK client of the process is opened and closed through these two.
//
// The library's JACK host joins any server it finds as a client of its own,
// which would stand beside ours under the same name, make ports of its own
// for every stream, and could neither stop nor close a stream once its
// server went away. Its attempt is refused here, so that the library offers
// no JACK devices; every other client (ours, and any other code's) is opened
// as libjack opens it.
extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...)
{
    if (refuseJackClients) {
        if (status)
            *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
        return nullptr;
    }
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "jack_client_open"));
    if (!real) {
        if (status)
            *status = static_cast<jack_status_t>(JackFailure);
        return nullptr;
    }
    const std::lock_guard<std::mutex> turn(jackClientsTurn());
    if ((options & JackServerName) != 0) {
        va_list more;
        va_start(more, status);
        const char* server = va_arg(more, const char*);
        va_end(more);
        return real(name, options, status, server);
    }
    return real(name, options, status);
}

extern "C" int jack_client_close(jack_client_t* client)
{
    using Close = int (*)(jack_client_t*);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "jack_client_close"));
    if (!real)
        return -1;
    const std::lock_guard<std::mutex> turn(jackClientsTurn());
    return real(client);
}

namespace obrelle {

namespace {

// The library's devices with channels in that direction, in its order, then
// Obrelle's own JACK client, named `jackName`, while a server runs.
std::vector<OutputDevice> listDevices(bool input, const char* jackName)
{
    std::vector<OutputDevice> devices;
    const PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || (input ? info->maxInputChannels : info->maxOutputChannels) < 1)
            continue;
        const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        devices.push_back({api && api->name ? api->name : "?", info->name ? info->name : "?", i});
    }
    if (jackOutput().connected())
        devices.push_back({"JACK Audio Connection Kit", jackName, kJackDevice});
    return devices;
}

int findDevice(const std::vector<OutputDevice>& devices, const std::string& key)
{
    if (key.empty())
        return -1;
    for (const OutputDevice& device : devices)
        if (device.key() == key)
            return device.index;
    return -1;
}

} // namespace

std::vector<OutputDevice> listOutputDevices()
{
    // The server's playback is named as the library named it, so that a
    // saved choice still finds it.
    return listDevices(false, "system");
}

int findOutputDevice(const std::string& key)
{
    return key.empty() ? -1 : findDevice(listOutputDevices(), key);
}

std::vector<OutputDevice> listInputDevices()
{
    return listDevices(true, JackOutput::kClientName);
}

int findInputDevice(const std::string& key)
{
    return key.empty() ? -1 : findDevice(listInputDevices(), key);
}

int inputDeviceRate(const std::string& key, int fallback)
{
    const int device = key.empty() ? Pa_GetDefaultInputDevice() : findInputDevice(key);
    double rate = 0.0;
    if (device == kJackDevice) {
        rate = jackOutput().rate();
    } else if (device >= 0) {
        if (const PaDeviceInfo* info = Pa_GetDeviceInfo(device))
            rate = info->defaultSampleRate;
    }
    return rate >= 1000.0 && rate <= 768000.0 ? static_cast<int>(rate) : fallback;
}

int initializeAudioLibrary()
{
    QuietStderr quiet;
    refuseJackClients = true;
    const int result = Pa_Initialize();
    refuseJackClients = false;
    return result;
}

void terminateAudioLibrary()
{
    QuietStderr quiet;
    refuseJackClients = true;
    Pa_Terminate();
    refuseJackClients = false;
}

} // namespace obrelle
