// The output devices the audio library offers, and its quiet start and end.
// GUI thread only; the library must be initialised for the list.
#pragma once

#include <string>
#include <vector>

namespace obrelle {

struct OutputDevice {
    std::string hostApiName;  // "ALSA", "JACK Audio Connection Kit", ...
    std::string deviceName;
    int index = -1;           // the library's device index, valid until it is initialised again

    // "host API / device name": names the device across runs, where the
    // index does not.
    std::string key() const { return hostApiName + " / " + deviceName; }
};

// Every device with output channels, in the library's order (grouped by host API).
std::vector<OutputDevice> listOutputDevices();

// The index of the device with `key`, or -1 when the key is empty or no
// such device is there now.
int findOutputDevice(const std::string& key);

// Initialise and terminate the audio library, naming the program to JACK as
// "Obrelle". What the host libraries print on their own while they probe
// (a JACK server that does not run, ALSA's configuration) is kept off the
// terminal: the result code says what matters.
int initializeAudioLibrary();
void terminateAudioLibrary();

} // namespace obrelle
