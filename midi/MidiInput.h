// The MIDI input on the ALSA sequencer: a port named "Obrelle", plus a
// connection from each hardware input present at start. Messages go into an
// Inbox on RtMidi's thread, through a MidiParser per input. (On JACK, MIDI
// arrives on the midi_in port of Obrelle's own JACK client, see
// engine/stream/JackOutput.h.)
#pragma once

#include "midi/Inbox.h"
#include "midi/MidiParser.h"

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

    // One input's bytes on their way to the inbox, on that input's thread.
    class Feed {
    public:
        explicit Feed(Inbox& inbox) : inbox_(inbox) {}
        void feed(const unsigned char* bytes, std::size_t size) noexcept { parser_.feed(bytes, size, inbox_); }

    private:
        Inbox& inbox_;
        MidiParser parser_;
    };

private:
    void openAlsa();
    // Sends what `in` delivers through a parser of its own into the inbox.
    void listenRaw(RtMidiIn& in);
    // Opens one more input on the hardware port `port` (RtMidi's number for
    // it under `api`, an RtMidi::Api), named `name`, into the inbox.
    void openHardware(int api, const char* client, unsigned int port, const std::string& name);

    Inbox& inbox_;
    // Before the inputs: closed after them, so no callback finds its parser gone.
    std::vector<std::unique_ptr<Feed>> feeds_;
    std::vector<std::unique_ptr<RtMidiIn>> inputs_;
    std::vector<std::string> hardware_;
    bool alsa_ = false;
};

// An ALSA sequencer port name as RtMidi gives it ("Client:Port 20:0"): true
// for ports of sound cards (kernel clients 16..127), not the system's own
// announce and through ports nor other programs.
bool isAlsaHardwarePort(const std::string& rtMidiName);

} // namespace obrelle::midi
