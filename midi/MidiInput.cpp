#include "midi/MidiInput.h"

#include "system/QuietStderr.h"
#include "midi/MidiParser.h"

#include <RtMidi.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace obrelle::midi {

namespace {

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
    listenRaw(*in);
    in->openPort(port, kPortName);
    if (in->isPortOpen()) {
        hardware_.push_back(name);
        inputs_.push_back(std::move(in));
    }
}

} // namespace obrelle::midi
