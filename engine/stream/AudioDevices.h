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

// The device index of the JACK server's playback, which Obrelle's own JACK
// client serves (see JackOutput.h) rather than the library.
inline constexpr int kJackDevice = 1 << 24;

// Every device with output channels, in the library's order (grouped by host
// API), then the JACK server's playback while a server runs.
std::vector<OutputDevice> listOutputDevices();

// The index of the device with `key`, or -1 when the key is empty or no
// such device is there now.
int findOutputDevice(const std::string& key);

// Every device with input channels, in the library's order, then the inputs
// of Obrelle's own JACK client (its ports in_1 and in_2) while a server runs.
std::vector<OutputDevice> listInputDevices();

// The index of the input device with `key`, or -1 when the key is empty
// (the default input) or no such device is there now.
int findInputDevice(const std::string& key);

// The rate the input device `key` delivers without conversion (empty: the
// default input): the JACK server's, or the device's own default rate.
// `fallback` when the device is not there or gives none.
int inputDeviceRate(const std::string& key, int fallback);

// Initialise and terminate the audio library. The library's own JACK host is
// kept from joining the server: Obrelle's own client plays there, under the
// name "Obrelle". What the host libraries print on their own while they probe
// (a JACK server that does not run, ALSA's configuration) is kept off the
// terminal: the result code says what matters.
int initializeAudioLibrary();
void terminateAudioLibrary();

} // namespace obrelle
