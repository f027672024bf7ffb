// The MIDI input: a port named "Obrelle" on the ALSA sequencer and on a
// running JACK server, whichever of them are there, plus a connection from
// each hardware input present at start. Messages go into an Inbox on
// RtMidi's thread: on JACK straight, on ALSA through a MidiParser per input.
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
    // Opens everything it can; what could not be opened is left out quietly
    // (no sequencer device, no JACK server): the program works without MIDI.
    explicit MidiInput(Inbox& inbox);
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    bool alsaOpen() const { return alsa_; }
    bool jackOpen() const { return jack_; }
    // Hardware inputs connected at start, as the system names them.
    const std::vector<std::string>& hardware() const { return hardware_; }

    // The names used: on ALSA the client and its port are both "Obrelle"; on
    // JACK the port "Obrelle" belongs to the client "Obrelle MIDI", so that
    // the audio output keeps the client name "Obrelle".
    static constexpr const char* kPortName = "Obrelle";
    static constexpr const char* kAlsaClientName = "Obrelle";
    static constexpr const char* kJackClientName = "Obrelle MIDI";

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
    void openJack();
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
    bool jack_ = false;
};

// An ALSA sequencer port name as RtMidi gives it ("Client:Port 20:0"): true
// for ports of sound cards (kernel clients 16..127), not the system's own
// announce and through ports nor other programs.
bool isAlsaHardwarePort(const std::string& rtMidiName);

} // namespace obrelle::midi
