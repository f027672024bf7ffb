// The MIDI input on the ALSA sequencer: a port named "Obrelle", plus a
// connection from each hardware input present at start. Messages go into an
// Inbox on RtMidi's thread. (On JACK, MIDI arrives on the midi_in port of
// Obrelle's own JACK client, see engine/JackOutput.h.)
#pragma once

#include "midi/Inbox.h"

#include <memory>
#include <string>
#include <vector>

class RtMidiIn;

namespace obrelle::midi {

class MidiInput {
public:
    // Opens what it can; without a sequencer device it is left out quietly:
    // the program works without it.
    explicit MidiInput(Inbox& inbox);
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    bool alsaOpen() const { return alsa_; }
    // Hardware inputs connected at start, as the system names them.
    const std::vector<std::string>& hardware() const { return hardware_; }

    // The names used: the client and its port are both "Obrelle".
    static constexpr const char* kPortName = "Obrelle";
    static constexpr const char* kAlsaClientName = "Obrelle";

private:
    void openAlsa();
    // Opens one more input on the hardware port `port` (RtMidi's number for
    // it under `api`, an RtMidi::Api), named `name`, into the inbox.
    void openHardware(int api, const char* client, unsigned int port, const std::string& name);

    Inbox& inbox_;
    std::vector<std::unique_ptr<RtMidiIn>> inputs_;
    std::vector<std::string> hardware_;
    bool alsa_ = false;
};

// An ALSA sequencer port name as RtMidi gives it ("Client:Port 20:0"): true
// for ports of sound cards (kernel clients 16..127), not the system's own
// announce and through ports nor other programs.
bool isAlsaHardwarePort(const std::string& rtMidiName);

} // namespace obrelle::midi
