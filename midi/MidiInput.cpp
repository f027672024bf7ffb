#include "midi/MidiInput.h"

#include "engine/QuietStderr.h"

#include <RtMidi.h>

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
        virtualIn->setCallback(&onMessage, &inbox_);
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

void MidiInput::openHardware(int api, const char* client, unsigned int port, const std::string& name)
{
    auto in = std::make_unique<RtMidiIn>(static_cast<RtMidi::Api>(api), client);
    in->setErrorCallback(&onError, nullptr);
    in->setCallback(&onMessage, &inbox_);
    in->openPort(port, kPortName);
    if (in->isPortOpen()) {
        hardware_.push_back(name);
        inputs_.push_back(std::move(in));
    }
}

} // namespace obrelle::midi
