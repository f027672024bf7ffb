/*
 * Wraps the audio library's output-device listing and its start and shutdown. findOutputDevice
 * lists the devices again on each call and matches the saved key, so an index is looked up afresh
 * rather than kept. Initialisation and termination run with standard error silenced.
 */
#include "engine/AudioDevices.h"

#include "engine/PortAudioLibrary.h"
#include "engine/QuietStderr.h"

namespace obrelle {

std::vector<OutputDevice> listOutputDevices()
{
    std::vector<OutputDevice> devices;
    const PaDeviceIndex count = portAudio().getDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = portAudio().getDeviceInfo(i);
        // Input-only devices are skipped, as are indices the library cannot describe. Missing
        // names become "?".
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
