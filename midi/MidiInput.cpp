#include "midi/MidiInput.h"

#include "engine/QuietStderr.h"
#include "midi/MidiParser.h"

#include <RtMidi.h>
#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace obrelle::midi {

namespace {

// RtMidi's thread: straight into the inbox.
void onMessage(double /*timeStamp*/, std::vector<unsigned char>* message, void* inbox)
{
    if (message && !message->empty())
        static_cast<Inbox*>(inbox)->receive(message->data(), message->size());
}

// RtMidi's thread of one sequencer input: through that input's own parser.
// RtMidi's message need not be one MIDI message (it glues what follows an
// unterminated sysex onto it), so the bytes are read afresh.
void onAlsaBytes(double /*timeStamp*/, std::vector<unsigned char>* message, void* feed)
{
    if (message && !message->empty())
        static_cast<MidiInput::Feed*>(feed)->feed(message->data(), message->size());
}

// Later warnings (a server that goes away) stay off the terminal too.
void onError(RtMidiError::Type /*type*/, const std::string& /*text*/, void* /*unused*/) {}

} // namespace

bool isAlsaHardwarePort(const std::string& name)
{
    const auto space = name.rfind(' ');
    if (space == std::string::npos)
        return false;
    const std::string address = name.substr(space + 1);
    const auto colon = address.find(':');
    if (colon == std::string::npos || colon == 0 || colon > 3)
        return false;
    int client = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        if (address[i] < '0' || address[i] > '9')
            return false;
        client = client * 10 + (address[i] - '0');
    }
    return client >= 16 && client < 128;
}

MidiInput::MidiInput(Inbox& inbox) : inbox_(inbox)
{
    QuietStderr quiet;
    openAlsa();
    openJack();
}

MidiInput::~MidiInput() = default;

void MidiInput::openAlsa()
{
    // Without the sequencer device RtMidi cannot open a client and says so by
    // an exception: no ALSA MIDI in this run.
    try {
        auto virtualIn = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kAlsaClientName);
        virtualIn->setErrorCallback(&onError, nullptr);
        listenRaw(*virtualIn);
        virtualIn->openVirtualPort(kPortName);
        const unsigned int ports = virtualIn->getPortCount();
        inputs_.push_back(std::move(virtualIn));
        alsa_ = true;
        for (unsigned int i = 0; i < ports; ++i) {
            const std::string name = inputs_.front()->getPortName(i);
            if (!isAlsaHardwarePort(name))
                continue;
            openHardware(RtMidi::LINUX_ALSA, kAlsaClientName, i, name);
        }
    } catch (const RtMidiError&) {
    }
}

void MidiInput::listenRaw(RtMidiIn& in)
{
    feeds_.push_back(std::make_unique<Feed>(inbox_));
    // Sysex passes too: the parser skips it, and a control change RtMidi
    // glued onto an unterminated one is not lost with it.
    in.ignoreTypes(false, true, true);
    in.setCallback(&onAlsaBytes, feeds_.back().get());
}

void MidiInput::openHardware(int api, const char* client, unsigned int port, const std::string& name)
{
    auto in = std::make_unique<RtMidiIn>(static_cast<RtMidi::Api>(api), client);
    in->setErrorCallback(&onError, nullptr);
    if (api == RtMidi::LINUX_ALSA)
        listenRaw(*in);
    else
        in->setCallback(&onMessage, &inbox_);
    in->openPort(port, kPortName);
    if (in->isPortOpen()) {
        hardware_.push_back(name);
        inputs_.push_back(std::move(in));
    }
}

void MidiInput::openJack()
{
    // RtMidi's JACK input would use a client it failed to open: ask first,
    // and learn the physical MIDI inputs (a JACK port flag RtMidi does not show).
    jack_client_t* probe = jack_client_open("Obrelle probe", JackNoStartServer, nullptr);
    if (!probe)
        return;
    std::vector<std::string> physical;
    const char** ports =
        jack_get_ports(probe, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | JackPortIsPhysical);
    for (int i = 0; ports && ports[i]; ++i)
        physical.emplace_back(ports[i]);
    jack_free(ports);
    jack_client_close(probe);
    try {
        auto virtualIn = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, kJackClientName);
        virtualIn->setErrorCallback(&onError, nullptr);
        virtualIn->setCallback(&onMessage, &inbox_);
        virtualIn->openVirtualPort(kPortName);
        RtMidiIn* lister = virtualIn.get();
        inputs_.push_back(std::move(virtualIn));
        jack_ = true;
        const unsigned int count = lister->getPortCount();
        for (unsigned int i = 0; i < count; ++i) {
            const std::string name = lister->getPortName(i);
            bool isPhysical = false;
            for (const auto& p : physical)
                isPhysical = isPhysical || p == name;
            if (!isPhysical)
                continue;
            openHardware(RtMidi::UNIX_JACK, kJackClientName, i, name);
        }
    } catch (const RtMidiError&) {
    }
}

} // namespace obrelle::midi
