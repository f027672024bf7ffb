#include "engine/AudioDevices.h"

#include "engine/PortAudioLibrary.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace obrelle {

namespace {

// Points the process's standard error at /dev/null while it lives. Only the
// library's probing runs inside it, on the GUI thread, for a moment.
class QuietStderr {
public:
    QuietStderr()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0)
            ::dup2(null, STDERR_FILENO);
        if (null >= 0)
            ::close(null);
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

} // namespace

std::vector<OutputDevice> listOutputDevices()
{
    std::vector<OutputDevice> devices;
    const PaDeviceIndex count = portAudio().getDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = portAudio().getDeviceInfo(i);
        if (!info || info->maxOutputChannels < 1)
            continue;
        const PaHostApiInfo* api = portAudio().getHostApiInfo(info->hostApi);
        devices.push_back({api && api->name ? api->name : "?", info->name ? info->name : "?", i});
    }
    return devices;
}

int findOutputDevice(const std::string& key)
{
    if (key.empty())
        return -1;
    for (const OutputDevice& device : listOutputDevices())
        if (device.key() == key)
            return device.index;
    return -1;
}

int initializeAudioLibrary()
{
    // Read when the JACK host API connects, so before every initialisation.
    portAudio().jackSetClientName("Obrelle");
    QuietStderr quiet;
    return portAudio().initialize();
}

void terminateAudioLibrary()
{
    QuietStderr quiet;
    portAudio().terminate();
}

} // namespace obrelle
